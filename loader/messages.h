#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "image/file_look.h"
#include "image/hex_reader.h"
#include "link/port_listener.h"
#include "link/serial_port.h"
#include "loader/load_events.h"
#include "loader/load_step.h"
#include "loader/outcome.h"
#include "proshivon/version.h"

namespace proshivon {

enum class IconKind { Information, Warning, Error };

}  // namespace proshivon

// The text table: every text that the operator reads for a load's events, in
// the window and on the command line, and the command line's own texts. Made
// here from typed facts, and nowhere else; no front end decides anything from
// a text.
namespace proshivon::messages {

// --- the window's controls ---------------------------------------------------

inline constexpr const char* kPortBusy = "Последовательный порт занят!";
inline constexpr const char* kPortBusyShort = "Занят!";
inline constexpr const char* kPortBusyStatus = "СОМ - порт занят!";
inline constexpr const char* kReady = "Готов к работе...";
inline constexpr const char* kNoAnswer = "Прибор не отвечает!";
inline constexpr const char* kRetriesOut = "Попытки связи прерваны! Невозможно выполнить операцию!";
inline constexpr const char* kLinkLost = "Связь с прибором потеряна: линия закрыта или адаптер отключён!";
inline constexpr const char* kBadReply = "Недопустимый ответ устройства!";
inline constexpr const char* kStopped = "СТОП от пользователя...";
inline constexpr const char* kSucceeded = "Успешно завершена...";
inline constexpr const char* kIdentifyFailed = "Завершена с ошибкой...";
inline constexpr const char* kFailedLoad = "Завершена с ошибкой!\r\n";
inline constexpr const char* kEndLoadFailed = "Не сошлась контрольная сумма записанной области памяти\r\n";
inline constexpr const char* kLinkLostLoad = "Связь с прибором потеряна!\r\n";
inline constexpr const char* kInformation = "Информация";
inline constexpr const char* kError = "Ошибка";
inline constexpr const char* kStopCaption = "СТОП!";
inline constexpr const char* kLoadCaption = "Загрузка";
inline constexpr const char* kFirstAddress = "0x0000";

// A message box: its text, its caption (empty: the application's name) and icon.
struct Message {
  std::string text;  // empty: nothing to show
  std::string caption;
  IconKind icon = IconKind::Information;
};

// The status line of a step: "Получаю визитку устройства..." and so on.
const char* stepText(LoadStep step);
// The status line while a request goes out: the step's, or "Попытка №N"
// counting the time-outs.
std::string attemptText(const Attempt& attempt);
// The status line of a negative reply: "Загрузка сектора: Сбой при записи пакета".
const char* negativeText(LoadStep step, std::uint8_t status);
// "COM 3   9600", or the device path and the rate.
std::string portInfoText(const PortInfo& port);
// "Внутрикристальный загрузчик: 0102.00.07".
std::string loaderVersionText(const std::array<std::uint8_t, kCardAreaSize>& card);
// "Выполнено: 37 %", the percentage of the used range.
unsigned percentDone(const Progress& progress);
std::string percentText(unsigned percent);
// The address after the sector just sent: "0x0300".
std::string nextAddressText(const Progress& progress);
// "Время загрузки:\n 01 м. 05 с."
std::string elapsedText(std::chrono::milliseconds elapsed);
// The device refused the line rate asked for; the load goes on at `instead`.
std::string rateRefused(std::uint32_t asked, std::uint32_t instead);
// The status line at the end of a phase, after its picture.
std::string phaseEndText(RunPhase phase, const LoadResult& result);

// The message box of a problem.
Message problemMessage(const ProblemReport& problem);
// The HEX reader's refusal: its text and icon (application caption); no text
// after a stop.
Message hexErrorMessage(const HexError& error);
// What the port threads report, as its message box text.
const char* linkFaultText(LinkFault fault);
// A card or image the requests cannot carry.
std::string cardSectorSizeRefusal(unsigned sectorSizeLog2);
std::string sectorNumbersRefusal(std::uint32_t lastAddress, std::uint32_t sectorSize);

// --- the command line and the reports -------------------------------------

// Why a port could not be opened, for the operator: the system's text and
// what it usually means (the dialout group for a permission).
std::string openFailureText(const OpenResult& result);
// A run's failure in words, first what the operator needs to know: why the
// port or file was refused, what the device refused, what went wrong; empty
// after a success.
std::string failureText(const LoadResult& result);
// Where it failed, for scripts as much as people: "sector 3 (0x00300), device
// status 0xF3, 5 attempts"; empty where nothing applies.
std::string failureWhere(const LoadResult& result);
// The one line that ends a run on the command line: success, the stop, or the
// failure and where.
std::string verdictText(const LoadResult& result);

// What a file that is no Intel HEX at all looks like, and how to convert it.
std::string notHexHint(FileLook look);
// The second line after a HEX file with LF line ends.
const char* lfLineEndsHint();
// Records that set the same byte twice.
std::string overlapWarning(const HexOverlap& overlap);
// identify's card, a line each.
std::string cardSectorSizeLine(std::uint8_t log2);
std::string cardFeaturesLine(std::uint8_t features);
std::string cardChecksumLine(const char* kindName);
// The simulated device's memory against the image.
std::string memoryMismatch(std::size_t address, std::uint8_t expected, std::uint8_t found);
std::string memoryMatches(std::uint32_t first, std::uint32_t last);
// The progress bar's fields: "осталось 01:05", "512/1024 байт", "256 байт/с";
// the bytes done as wide as `digits`.
std::string barTimeLeft(const std::string& left);
std::string barBytes(int digits, std::uint32_t done, std::uint32_t total);
std::string barRate(double bytesPerSecond);
// A device that took a faster rate and then went silent at it.
std::string lowerRateHint(std::uint32_t rate);
// Why a side file (--trace, --log) could not be written: a FIFO without a
// reader (`noReader`) or one that is full (`full`).
const char* fifoNoReader();
const char* fifoFull();
const char* traceIncomplete();
const char* portNotSaved();
// The settings file could not be written: after its name.
const char* settingsNotWritable();
const char* settingsDamaged();
std::string savePortNotANumber(const std::string& given);
std::string autoPortTaken(const std::string& path);
const char* noneListed();
// The summary table of several ports: its header cells.
std::array<const char*, 6> summaryHeader();
std::string rateNotTaken(std::uint32_t asked);
// `check`'s lines.
std::string checkFile(const std::string& path);
std::string checkRange(std::uint32_t first, std::uint32_t last);
std::string checkSectors(std::uint32_t sectorSize, std::uint32_t sectors, std::uint32_t blank);
std::string checkBytes(std::uint32_t bytes);
std::string checkTime(double seconds);
// `ports`' lines.
std::string portMapHeading(const std::string& folder);
std::string portMapLine(int number, const std::string& device, bool present);
const char* serialDevicesHeading();
const char* driverField();
const char* manufacturerField();
const char* productField();
const char* serialNumberField();
using proshivon::kProductName;
inline constexpr const char* kFamilyName = "КЭ-7";

}  // namespace proshivon::messages
