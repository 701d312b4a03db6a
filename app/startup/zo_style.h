// zo_style.h - the application's widget style: the Windows style with one changed answer.
#ifndef ZO_STYLE_H
#define ZO_STYLE_H

#include <QProxyStyle>

// The "Windows" style, except that a left or middle press on a slider's groove moves the
// handle straight to the pressed position.
class ZoStyle : public QProxyStyle {
  Q_OBJECT

 public:
  ZoStyle();

  int styleHint(QStyle::StyleHint hint, const QStyleOption* option = nullptr,
                const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;
};

#endif
