// file_answers.h - answers the application's file-name questions in place of the file dialog.
#ifndef ZO_TESTING_FILE_ANSWERS_H
#define ZO_TESTING_FILE_ANSWERS_H

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <vector>

#include "zo_file_dialog.h"

// While it lives, every question for a file name is recorded and gets the next of `answers`, as
// the user would choose it; an empty answer is a cancel. A question beyond the answers is a test
// failure, answered with a cancel.
class ZoFileAnswers {
 public:
  explicit ZoFileAnswers(QStringList answers = {}) : answers(std::move(answers))
  {
    gZoFileNameSeam = [this](const ZoFileQuestion& question) {
      questions.push_back(question);
      if (this->answers.isEmpty()) {
        ADD_FAILURE() << "unexpected file question: " << question.title.toStdString();
        return QString();
      }
      return this->answers.takeFirst();
    };
  }
  ~ZoFileAnswers() { gZoFileNameSeam = nullptr; }
  ZoFileAnswers(const ZoFileAnswers&) = delete;
  ZoFileAnswers& operator=(const ZoFileAnswers&) = delete;

  QStringList answers;                    // still to give, first next
  std::vector<ZoFileQuestion> questions;  // asked so far, first first
};

#endif  // ZO_TESTING_FILE_ANSWERS_H
