// zo_file_dialog.cpp - the file-name question: Qt's dialog, or the seam that answers in its place.
#include "zo_file_dialog.h"

#include <QFileDialog>

ZoFileNameSeam gZoFileNameSeam;

QString zoAskFileName(const ZoFileQuestion& question)
{
  if (gZoFileNameSeam) return gZoFileNameSeam(question);
  if (question.mode == ZoFileQuestion::Open)
    return QFileDialog::getOpenFileName(question.parent, question.title, question.start,
                                        question.filter);
  return QFileDialog::getSaveFileName(question.parent, question.title, question.start,
                                      question.filter);
}
