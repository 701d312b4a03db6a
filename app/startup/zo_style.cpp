// zo_style.cpp - the application's widget style.
#include "zo_style.h"

#include <QStyleFactory>

// Wraps a newly created "Windows" style, which answers every request not overridden below.
ZoStyle::ZoStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Windows"))) {}

int ZoStyle::styleHint(QStyle::StyleHint hint, const QStyleOption* option, const QWidget* widget,
                       QStyleHintReturn* returnData) const
{
  // Left or middle presses on a slider's groove jump the handle there, rather than paging.
  if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton | Qt::MiddleButton;
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}
