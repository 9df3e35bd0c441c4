#include "app/about_box.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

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
  auto* icon = new QLabel(this);
  icon->setPixmap(QIcon(QStringLiteral(":/icons/app-32.png")).pixmap(32, 32));
  auto* first = new QLabel(QString::fromStdString(aboutFirstLine()), this);
  first->setObjectName(QStringLiteral("aboutName"));
  first->setTextFormat(Qt::PlainText);  // ampersands shown as they are
  auto* second = new QLabel(QString::fromStdString(aboutSecondLine()), this);
  second->setObjectName(QStringLiteral("aboutInfo"));
  second->setTextFormat(Qt::PlainText);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* grid = new QGridLayout(this);
  grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(first, 0, 1);
  grid->addWidget(second, 1, 1);
  grid->addWidget(ok, 0, 2, Qt::AlignTop);
  setFixedSize(sizeHint());
  ok->setFocus();
}

}  // namespace proshivon
