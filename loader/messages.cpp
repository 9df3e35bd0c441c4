#include "loader/messages.h"

#include "util/format.h"
#include "util/system_text.h"

namespace proshivon::messages {

const char* stepText(LoadStep step) {
  switch (step) {
    case LoadStep::Identify:
      return "Получаю визитку устройства...";
    case LoadStep::SetParameters:
      return "Устанавливаю параметры соединения...";
    case LoadStep::WriteSectors:
      return "Выполняется загрузка...";
    case LoadStep::EndLoad:
      return "Окончание загрузки...";
  }
  return "";
}

void reportOpenFailure(Display& display, const OpenResult& result) {
  switch (result.failure) {
    case OpenFailure::None:
      return;
    case OpenFailure::CloseRefused:
      return;  // the run gives up silently
    case OpenFailure::NotSerial:
      display.messageBox(systemErrorText(result.error), "", IconKind::Information);
      break;
    default:
      break;
  }
  display.messageBox(kPortBusy, kInformation, IconKind::Information);
  display.showPortInfo(kPortBusyShort);
}

void reportHexError(Display& display, const HexError& e) {
  const Message m = hexErrorMessage(e);
  if (!m.text.empty()) display.messageBox(m.text, "", m.icon);
}

Message hexErrorMessage(const HexError& e) {
  auto box = [](const std::string& text, IconKind icon) { return Message{text, icon}; };
  switch (e.fault) {
    case HexFault::None:
    case HexFault::Stopped:
      return {};
    case HexFault::BadSectorSize:
      return box(format("Недопустимый размер сектора: %u байт!", e.sectorSize), IconKind::Error);
    case HexFault::CannotOpen:
    case HexFault::IsDirectory:
    case HexFault::CannotRead:
      return box(systemErrorText(e.error), IconKind::Information);
    case HexFault::NotRegularFile:
      return box("HEX- файл не является обычным файлом!", IconKind::Information);
    case HexFault::PastEnd:
      return box("Попытка чтения за пределами HEX-файла!", IconKind::Error);
    case HexFault::NoColon:
      return box("HEX- файл поврежден!Не найден ключевой символ ':'!", IconKind::Error);
    case HexFault::NoCr:
      return box("HEX- файл поврежден!Не найден ключевой символ <CR>!", IconKind::Error);
    case HexFault::BadChecksum:
      return box("HEX- файл поврежден! Ошибка контрольной суммы строки!", IconKind::Error);
    case HexFault::BadAddressRecord:
      return box(format("HEX- файл поврежден! Неверная длина записи адреса (строка %u)!", e.line),
                 IconKind::Error);
    case HexFault::UnknownRecordType:
      return box(format("HEX- файл поврежден! Неизвестный тип записи %02X (строка %u)!", e.recordType, e.line),
                 IconKind::Error);
    case HexFault::OutsideMemory:
      return box(format("HEX- файл поврежден! Данные за пределами памяти устройства "
                        "(строка %u, адрес 0x%05X)!",
                        e.line, e.address),
                 IconKind::Error);
    case HexFault::AllBlank:
      return box("В карте памяти не найдены значения, отличные от 0xFF!", IconKind::Information);
  }
  return {};
}

const char* linkFaultText(LinkFault fault) {
  switch (fault) {
    case LinkFault::SetDtrFailed:
      return "SETDTR command error!";
    case LinkFault::SetRtsFailed:
      return "SETRTS command error!";
    case LinkFault::WriteFailed:
      return "FileWrite command error!";
    case LinkFault::WriteTimedOut:
      return "FileWrite command error!TimeOut elapsed!";
    case LinkFault::LineLost:
      return "FileRead command error!";
    case LinkFault::WriteWaitFailed:
      return "FileWrite command error!Unknown error!";
    case LinkFault::ReadWaitFailed:
      return "FileRead command error!Unknown error!";
  }
  return "";
}

std::string rateRefused(std::uint32_t asked, std::uint32_t instead) {
  return format("Устройство не приняло скорость %u бит/с: загрузка идёт на %u бит/с", asked, instead);
}

}  // namespace proshivon::messages
