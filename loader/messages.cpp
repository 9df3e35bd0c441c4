/*
 * Turns typed load events, results, faults and file checks into the Russian and English texts the
 * operator reads, holding no state of its own. Most functions map one enumerator or record to one
 * text, calling format, systemErrorText, loaderVersion or checksumKindName where a value goes into
 * the text. verdictText builds on failureText and failureWhere. failureText in turn hands off to
 * negativeText, openFailureText, hexErrorMessage and problemMessage. Status-line constants that
 * end in CR LF go through trimmed before they are used as a one-line verdict.
 */
#include "loader/messages.h"

#include <cerrno>

#include "loader/packet_set.h"
#include "util/format.h"
#include "util/system_text.h"

namespace proshivon::messages {

namespace {

// The status texts end in CR LF for the window's line-oriented controls; a
// verdict on one line has none.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

// Each step has one fixed text; the empty string after the switch is reached only for a value
// outside the enumerators.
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

std::string attemptText(const Attempt& a) {
  // The number counts the first try too: with no time-out the step's own text shows, and two
  // time-outs give "Попытка №3".
  return a.timeouts > 0 ? format("Попытка №%d", a.timeouts + 1) : stepText(a.step);
}

// Only SetParameters and WriteSectors look at the status. Identify and EndLoad have one text for
// any negative reply, and at EndLoad that text speaks of a checksum mismatch.
const char* negativeText(LoadStep step, std::uint8_t status) {
  switch (step) {
    case LoadStep::Identify:
      return "Запрос визитки: Отрицательный ответ!";
    case LoadStep::SetParameters:
      if (status == StatusRefused) return "Параметры соединения: Устройство не восприняло указанные параметры!";
      return "Параметры соединения: Отрицательный ответ!";
    case LoadStep::WriteSectors:
      if (status == StatusRefused)
        return "Загрузка сектора: Не были произведены запросы визитки устройства и записи параметров соединения";
      if (status == StatusBadAddress)
        return "Загрузка сектора: Попытка записи в недоступную или несуществующую область памяти!";
      if (status == StatusFault) return "Загрузка сектора: Сбой при записи пакета";
      return "Загрузка сектора: Отрицательный ответ!";
    case LoadStep::EndLoad:
      return "Завершение загрузки: несовпадение контрольной суммы!";
  }
  return "";
}

// The rate is cast to int for %d, so a port with an empty path and number 3 at 9600 reads "COM 3
// 9600".
std::string portInfoText(const PortInfo& port) {
  // A line given by its device path has no COM number to show.
  return (port.path.empty() ? format("COM %d", port.number) : port.path) + "   " +
         format("%d", static_cast<int>(port.rate));
}

std::string loaderVersionText(const std::array<std::uint8_t, kCardAreaSize>& card) {
  // The card has the fixed size kCardAreaSize, so the pointer handed to loaderVersion always
  // covers the whole area.
  return "Внутрикристальный загрузчик: " + loaderVersion(card.data());
}

unsigned percentDone(const Progress& p) {
  // A zero total reads as 100 rather than dividing by zero. Otherwise the result is whole percent,
  // rounded down: done 370 of total 1000 gives 37.
  return p.total ? p.done * 100 / p.total : 100;
}

std::string percentText(unsigned percent) {
  // The percent sign is appended after format rather than written into the pattern, so it is never
  // taken as a conversion. For 37 the result is "Выполнено: 37 %".
  return format("Выполнено: %u ", percent) + "%";
}

std::string nextAddressText(const Progress& p) {
  // address is where the sector just sent starts, so 0x0200 with 256-byte sectors gives "0x0300".
  // %.4x pads to at least four lowercase hex digits.
  return format("0x%.4x", p.address + p.sectorSize);
}

std::string elapsedText(std::chrono::milliseconds elapsed) {
  // Milliseconds are cut to whole seconds, so 65 900 ms gives 65 s and "01 м. 05 с."; each field
  // has at least two digits.
  const auto seconds = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  return format("Время загрузки:\n %.2d м. %.2d с.", seconds / 60, seconds % 60);
}

std::string rateRefused(std::uint32_t asked, std::uint32_t instead) {
  return format("Устройство не приняло скорость %u бит/с: загрузка идёт на %u бит/с", asked, instead);
}

std::string phaseEndText(RunPhase phase, const LoadResult& r) {
  // The order decides: success first, then any failure of the identification phase whatever its
  // outcome, then stop, link loss and an EndLoad failure. The constants keep their CR LF here
  // because they go to the status control.
  if (r.ok()) return kSucceeded;
  // The identification says only that it failed; its message said why.
  if (phase == RunPhase::Identify) return kIdentifyFailed;
  if (r.outcome == Outcome::Stopped) return kStopped;
  if (r.outcome == Outcome::LinkLost) return kLinkLostLoad;
  if (r.step == LoadStep::EndLoad) return kEndLoadFailed;
  return kFailedLoad;
}

Message problemMessage(const ProblemReport& p) {
  // No answer, exhausted retries and link loss show an information icon, the other problems an
  // error icon. A refused HEX file takes the HEX reader's own text, whose caption is empty.
  switch (p.kind) {
    case Problem::NoAnswer:
      return {kNoAnswer, kInformation, IconKind::Information};
    case Problem::RetriesOut:
      return {kRetriesOut, kInformation, IconKind::Information};
    case Problem::LinkLost:
      return {kLinkLost, kInformation, IconKind::Information};
    case Problem::BadReply:
      return {kBadReply, kError, IconKind::Error};
    case Problem::CardUnsupported:
      return {cardSectorSizeRefusal(p.sectorSizeLog2), kError, IconKind::Error};
    case Problem::SectorNumbers:
      return {sectorNumbersRefusal(p.lastAddress, p.sectorSize), kError, IconKind::Error};
    case Problem::HexRefused:
      return hexErrorMessage(p.hex);
  }
  return {};
}

Message hexErrorMessage(const HexError& e) {
  // The caption is left empty, which Message reads as the application's name.
  auto box = [](const std::string& text, IconKind icon) { return Message{text, "", icon}; };
  switch (e.fault) {
    // A clean read and a stop both give an empty Message, and empty text means no box is shown.
    case HexFault::None:
    case HexFault::Stopped:
      return {};
    case HexFault::BadSectorSize:
      return box(format("Недопустимый размер сектора: %u байт!", e.sectorSize), IconKind::Error);
    case HexFault::CannotOpen:
    // Failures to open or read the file show the system's text for e.error under an information
    // icon.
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
  // The port threads' faults keep English texts, except the loss of the port server connection.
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
    case LinkFault::ConnectionLost:
      return "Соединение с сервером портов разорвано!";
  }
  return "";
}

std::string cardSectorSizeRefusal(unsigned log2) {
  // The guard keeps 1u << log2 defined. log2 12 reads as a 4096-byte sector, and 32 or more is
  // shown only as a power of two.
  if (log2 < 32)
    return format("Устройство запросило сектор размером %u байт; поддерживаются сектора не более %u байт!",
                  1u << log2, kMaxSectorSize);
  return format("Устройство запросило недопустимый размер сектора (2^%u байт)!", log2);
}

std::string sectorNumbersRefusal(std::uint32_t lastAddress, std::uint32_t sectorSize) {
  // The sector number is the last address divided by the sector size, as it would go into the
  // request. For example, 0x20000 with 256-byte sectors gives 0x200.
  return format("Номер сектора 0x%X для адреса 0x%05X не помещается в 16-битный адрес запроса!",
                lastAddress / sectorSize, lastAddress);
}

std::string openFailureText(const OpenResult& r) {
  // The system text is built once, but busy ports and every network failure leave it out. Failures
  // not listed fall to the default and show the system text alone.
  const std::string why = systemErrorText(r.error);
  switch (r.failure) {
    case OpenFailure::NoPermission:
      return why +
             " — нет прав на порт; обычно нужно членство в группе dialout "
             "(sudo usermod -aG dialout $USER, затем войти в систему заново)";
    case OpenFailure::Busy:
      return "порт занят другой программой";
    case OpenFailure::Missing:
      return why + " — нет такого устройства";
    case OpenFailure::NotSerial:
      return why + " — это не последовательный порт";
    case OpenFailure::HostNotFound:
      return "сервер портов не найден: нет такого имени в сети";
    case OpenFailure::ServerRefused:
      return "сервер портов отказал в соединении: по этому адресу никто не слушает";
    case OpenFailure::ServerSilent:
      return "сервер портов не ответил за отведённое время";
    case OpenFailure::NotComPortServer:
      return "сервер не управляет портом по RFC 2217 или не принял скорость линии";
    case OpenFailure::ServerClosed:
      return "сервер портов закрыл соединение, не настроив линию: порт занят другим клиентом "
             "или не открылся на сервере";
    case OpenFailure::NetUnavailable:
      return "сетевые порты (rfc2217://) в Windows недоступны; используйте виртуальный COM-порт "
             "из драйвера сервера портов";
    default:
      return why;
  }
}

std::string failureText(const LoadResult& r) {
  // Each outcome picks the text that says most about it. trimmed strips the CR LF that the
  // status-line constants carry, so the verdict stays on one line.
  switch (r.outcome) {
    case Outcome::Success:
      return {};
    case Outcome::Stopped:
      return kStopped;
    case Outcome::NoAnswer:
      return kNoAnswer;
    case Outcome::RetriesOut:
      // What the device said last, when it said anything: damaged replies alone
      // leave only the count.
      return r.where.status ? negativeText(r.step, *r.where.status) : kRetriesOut;
    case Outcome::Refused:
      // A refusal at EndLoad always reads as the checksum mismatch, whatever status came with it.
      if (r.step == LoadStep::EndLoad) return trimmed(kEndLoadFailed);
      return r.where.status ? negativeText(r.step, *r.where.status) : trimmed(kFailedLoad);
    case Outcome::BadReply:
      return kBadReply;
    case Outcome::LinkLost:
      return kLinkLost;
    case Outcome::PortUnavailable:
      return openFailureText(r.open);
    case Outcome::HexRefused:
      return hexErrorMessage(r.hex).text;
    case Outcome::DeviceUnsupported:
      // Without a refusal record, an unsupported device falls back to the general failure text.
      return r.refusal ? problemMessage(*r.refusal).text : trimmed(kFailedLoad);
    case Outcome::Internal:
      return trimmed(kFailedLoad);
  }
  // Reached only for a value outside the Outcome enumerators.
  return trimmed(kFailedLoad);
}

std::string failureWhere(const LoadResult& r) {
  // Parts join with ", " in a fixed order: sector, status, attempts. Sector 3 at 0x300 with status
  // 0xF3 after 5 attempts gives "sector 3 (0x00300), device status 0xF3, 5 attempts", and a sector
  // without an address prints 0x00000.
  if (r.ok()) return {};
  std::string out;
  auto add = [&out](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
  if (r.where.sector) add(format("sector %u (0x%05X)", *r.where.sector, r.where.address.value_or(0)));
  if (r.where.status) add(format("device status 0x%02X", *r.where.status));
  if (r.where.attempts > 0) add(format("%d attempt%s", r.where.attempts, r.where.attempts == 1 ? "" : "s"));
  return out;
}

std::string verdictText(const LoadResult& r) {
  if (r.ok()) return kSucceeded;
  std::string text = failureText(r);
  // A stop is the operator's own; where it came is no failure to locate.
  if (r.outcome == Outcome::Stopped) return text;
  // The em dash is added only when there is a location, so a failure with none ends at its text.
  if (const std::string where = failureWhere(r); !where.empty()) text += " — " + where;
  return text;
}

std::string notHexHint(FileLook look) {
  // Appended to each conversion example so the objcopy output gets CR LF line ends. The sed
  // replaces any CRs already at a line's end with a single one, and the doubled backslashes leave
  // \r for the shell.
  constexpr const char* kCrLf = " && sed -i 's/\\r*$/\\r/' OUT.hex";
  switch (look) {
    case FileLook::Empty:
      return "файл пуст: в нём нет ни одной записи Intel HEX";
    case FileLook::Elf:
      return std::string("это файл ELF (программа из компилятора), а не Intel HEX; преобразуйте его, например: "
                         "objcopy -O ihex FILE OUT.hex") + kCrLf;
    case FileLook::SRecord:
      return std::string("это файл S-record (Motorola), а не Intel HEX; преобразуйте его, например: "
                         "objcopy -I srec -O ihex FILE OUT.hex") + kCrLf;
    case FileLook::Binary:
      return std::string("похоже на двоичный образ памяти, а не Intel HEX; преобразуйте его, указав адрес "
                         "начала, например: objcopy -I binary -O ihex --change-addresses 0x0 FILE OUT.hex") + kCrLf;
    case FileLook::Text:
      return "это текст, но не Intel HEX: каждая запись Intel HEX начинается с «:»";
    case FileLook::IntelHex:
      // A file that looks like Intel HEX gets no hint, hence the empty string.
      break;
  }
  return {};
}

const char* lfLineEndsHint() {
  return "строки файла заканчиваются LF, а не CR LF; преобразуйте его, например: "
         "sed -i 's/\\r*$/\\r/' FILE (или unix2dos FILE)";
}

std::string overlapWarning(const HexOverlap& o) {
  // The second line's number appears twice: as the other record and as the one whose value is
  // loaded.
  return format("предупреждение: байт 0x%05X задан дважды, строкой %u и строкой %u; загружается "
                "значение строки %u (обычно это два слитых образа, которые расходятся)",
                o.address, o.firstLine, o.secondLine, o.secondLine);
}

std::string cardSectorSizeLine(std::uint8_t log2) {
  // The same guard as in cardSectorSizeRefusal keeps the shift defined for log2 of 32 or more.
  return log2 < 32 ? format("Размер сектора: %u байт (2^%u)", 1u << log2, log2)
                   : format("Размер сектора: 2^%u байт", log2);
}

std::string cardFeaturesLine(std::uint8_t features) {
  std::string offered;
  // Bits 2 to 5 of features each offer one checksum kind 0 to 3, tested with 1u << (kind + 2).
  // Features 0x14 has bits 2 and 4 set, so it lists kinds 0 and 2.
  for (int kind = 0; kind < 4; ++kind)
    if (features & (1u << (kind + 2)))
      offered += std::string(offered.empty() ? "" : ", ") + checksumKindName(static_cast<ChecksumKind>(kind));
  return format("Признаки: 0x%02X (пустые сектора %s; контрольные суммы: %s)", features,
                (features & kFeatureFullBlankSectors) ? "передаются полностью" : "передаются коротко",
                offered.empty() ? "не указаны" : offered.c_str());
}

std::string cardChecksumLine(const char* kindName) {
  return std::string("Выбранная контрольная сумма: ") + kindName;
}

std::string memoryMismatch(std::size_t address, std::uint8_t expected, std::uint8_t found) {
  // %05zX takes the size_t address as it is, with no cast.
  return format("Память устройства не совпадает с образом: адрес 0x%05zX, ожидалось 0x%02X, "
                "в устройстве 0x%02X",
                address, expected, found);
}

std::string memoryMatches(std::uint32_t first, std::uint32_t last) {
  return format("Память устройства совпадает с образом (0x%05X..0x%05X).", first, last);
}

std::string barTimeLeft(const std::string& left) {
  return "осталось " + left;
}

std::string barBytes(int digits, std::uint32_t done, std::uint32_t total) {
  // The bytes done are right-aligned to digits, so the bar does not shift as they grow: digits 4
  // and done 512 give " 512/1024 байт".
  return format("%*u/%u байт", digits, done, total);
}

std::string barRate(double bytesPerSecond) {
  // The rate is shown in whole bytes per second.
  return format("%.0f байт/с", bytesPerSecond);
}

std::string lowerRateHint(std::uint32_t rate) {
  return format("устройство приняло скорость %u бит/с, но не отвечает на ней; попробуйте меньшую --rate "
                "(без --rate загрузка идёт на 9600 бит/с)",
                rate);
}

const char* fifoNoReader() {
  // Begins with a space and a dash so it follows the side file's name on the same line.
  return " — у канала (FIFO) нет читателя";
}

const char* fifoFull() {
  return " — канал (FIFO) полон: читатель не успевает";
}

const char* traceIncomplete() {
  // Begins with a colon so it follows the trace file's name.
  return ": трассировка записана не полностью (ошибка записи)";
}

const char* portNotSaved() {
  return "--save-port: номер порта не сохранён: ";
}

const char* settingsNotWritable() {
  return ": нет доступа на запись";
}

const char* settingsDamaged() {
  return ": файл настроек повреждён";
}

std::string savePortNotANumber(const std::string& given) {
  return "--save-port: " + given + " — не номер COM-порта; запоминается только номер (COMn), ничего не сохранено";
}

std::string autoPortTaken(const std::string& path) {
  return "порт не задан; взят единственный USB-адаптер: " + path;
}

const char* noneListed() {
  return "  (нет)";
}

// Six cells in the fixed order of the summary columns.
std::array<const char*, 6> summaryHeader() {
  return {"Порт", "Загрузчик", "Скорость", "Итог", "Время, с", "Причина"};
}

std::string rateNotTaken(std::uint32_t asked) {
  return format("%u не принята", asked);
}

std::string checkFile(const std::string& path) {
  return "Файл: " + path;
}

std::string checkRange(std::uint32_t first, std::uint32_t last) {
  return format("Используемая область: 0x%05X..0x%05X", first, last);
}

std::string checkSectors(std::uint32_t sectorSize, std::uint32_t sectors, std::uint32_t blank) {
  return format("Секторов по %u байт: %u (из них пустых: %u)", sectorSize, sectors, blank);
}

std::string checkBytes(std::uint32_t bytes) {
  return format("Размер образа: %u байт", bytes);
}

std::string checkTime(double seconds) {
  // The minutes and seconds come from the time rounded to the nearest second, while the first
  // figure keeps one decimal. So 64.96 s reads "65.0 с (1 м. 05 с.)".
  const int whole = static_cast<int>(seconds + 0.5);
  return format("Ожидаемое время загрузки при 9600 бит/с: %.1f с (%d м. %02d с.)", seconds, whole / 60,
                whole % 60);
}

std::string portMapHeading(const std::string& folder) {
  return "Порты по номерам (" + folder + "):";
}

std::string portMapLine(int number, const std::string& device, bool present) {
  // The number and device are left-aligned to fixed widths so the presence column lines up.
  return format("  COM %-2d  %-28s %s", number, device.c_str(), present ? "есть" : "нет");
}

const char* serialDevicesHeading() {
  return "Последовательные устройства:";
}

const char* driverField() {
  return "драйвер ";
}

const char* manufacturerField() {
  return "изготовитель ";
}

const char* productField() {
  return "изделие ";
}

const char* serialNumberField() {
  return "серийный номер ";
}

}  // namespace proshivon::messages
