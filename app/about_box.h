#pragma once
#include <QDialog>

#include "app/window_texts.h"

namespace proshivon {

// The About box: icon, name and version, the maker's notice, OK.
class AboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit AboutBox(QWidget* parent = nullptr);
};

}  // namespace proshivon
