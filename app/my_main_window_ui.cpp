// The main window's layout: setupUI builds every panel once, from the constructor.
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "image_view.h"
#include "my_main_window.h"
#include "zo_trace.h"

// Every widget is a child of centralWidget, and the first pane shows viewImage; inputImage is not
// used.
void MyMainWindow::setupUI(QImage* viewImage, QImage* inputImage) {
  Q_UNUSED(inputImage);
  if (gZoTrace_p) gZoTrace_p->put("ZQ-MainWindow::setupUI()", QStringLiteral("begin"));
  centralWidget = new QWidget(this);
  panes[0] = new ImageView(viewImage, centralWidget);
  okButton = new QToolButton(centralWidget);
  okButton->setText(tr("OK"));
  cancelButton = new QToolButton(centralWidget);
  cancelButton->setText(tr("CANCEL"));
  progressBar = new QProgressBar(centralWidget);
  // The progress bar starts hidden and is never added to the layout below.
  progressBar->hide();
  statusTipLabel = new QLabel(centralWidget);
  // Given centralWidget, the layout installs itself there and stacks from top to bottom in the
  // order added: view, status tip, Cancel, OK.
  auto* box = new QVBoxLayout(centralWidget);
  box->addWidget(panes[0]);
  box->addWidget(statusTipLabel);
  box->addWidget(cancelButton);
  box->addWidget(okButton);
}
