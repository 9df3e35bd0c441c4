#include "app/about_box.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "app/dialog_units.h"
#include "util/format.h"

namespace proshivon {

std::string aboutFirstLine() {
  return format("%s version %s", kProgramTitle, kProgramVersion);
}

std::string aboutSecondLine() {
  return std::string("© Kvarnis. Сборка от ") + __DATE__;
}

std::string filePropertiesText(const std::tm& c, const std::tm& m, std::uint64_t size) {
  std::string text = "СВОЙСТВА ФАЙЛА:\r\n";
  text += format("Дата создания:      %d-%d-%d %d:%d:%d\t\r\n", c.tm_year + 1900, c.tm_mon + 1, c.tm_mday,
                 c.tm_hour, c.tm_min, c.tm_sec);
  text += format("Дата изменения:    %d-%d-%d %d:%d:%d\t\r\n", m.tm_year + 1900, m.tm_mon + 1, m.tm_mday,
                 m.tm_hour, m.tm_min, m.tm_sec);
  text += format("Размер: %llu (байт)", static_cast<unsigned long long>(size));
  return text;
}

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("О программе..."));
  // Laid out in dialog units like the main window, at the box's fixed size.
  const DialogUnits du(font());
  auto* icon = new QLabel(this);
  icon->setGeometry(du.rect(7, 7, 20, 20));
  icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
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
