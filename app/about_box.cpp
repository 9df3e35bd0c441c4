/*
 * Builds the modal About dialog: an icon, two plain-text lines from the window texts and an OK
 * button, each placed in dialog units of the dialog's own font and held at a fixed size. OK is the
 * default button and takes the focus, so Enter or a click accepts and closes it.
 */
#include "app/about_box.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "app/dialog_units.h"

namespace proshivon {

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("О программе..."));
  // Laid out in dialog units like the main window, at the box's fixed size.
  const DialogUnits du(font());
  auto* icon = new QLabel(this);
  icon->setGeometry(du.rect(7, 7, 20, 20));
  icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The 32-pixel image sits in the label's top-left corner whatever the label's size.
  icon->setPixmap(QIcon(QStringLiteral(":/icons/app-32.png")).pixmap(32, 32));
  auto* first = new QLabel(QString::fromStdString(aboutFirstLine()), this);
  first->setObjectName(QStringLiteral("aboutName"));
  first->setTextFormat(Qt::PlainText);  // ampersands shown as they are
  first->setGeometry(du.rect(40, 10, 137, 8));
  auto* second = new QLabel(QString::fromStdString(aboutSecondLine()), this);
  second->setObjectName(QStringLiteral("aboutInfo"));
  second->setTextFormat(Qt::PlainText);
  second->setGeometry(du.rect(40, 25, 181, 8));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("okButton"));
  ok->setGeometry(du.rect(178, 7, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  setFixedSize(du.size(235, 55));
  ok->setFocus();
}

}  // namespace proshivon
