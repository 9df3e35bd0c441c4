#pragma once
#include <string>

#include "image/hex_reader.h"
#include "link/serial_port.h"
#include "loader/display.h"
#include "loader/load_step.h"

// Every text that the loader shows for a typed outcome, in one place.
namespace proshivon::messages {

inline constexpr const char* kPortBusy = "Последовательный порт занят!";
inline constexpr const char* kPortBusyShort = "Занят!";
inline constexpr const char* kNoAnswer = "Прибор не отвечает!";
inline constexpr const char* kRetriesOut = "Попытки связи прерваны! Невозможно выполнить операцию!";
inline constexpr const char* kLinkLost = "Связь с прибором потеряна: линия закрыта или адаптер отключён!";
inline constexpr const char* kStopped = "СТОП от пользователя...";
inline constexpr const char* kFailedLoad = "Завершена с ошибкой!\r\n";
inline constexpr const char* kEndLoadFailed = "Не сошлась контрольная сумма записанной области памяти\r\n";
inline constexpr const char* kLinkLostLoad = "Связь с прибором потеряна!\r\n";
inline constexpr const char* kInformation = "Информация";
inline constexpr const char* kError = "Ошибка";

// The device refused the line rate asked for; the load goes on at `instead`.
std::string rateRefused(std::uint32_t asked, std::uint32_t instead);

// The status line of a step: "Получаю визитку устройства..." and so on.
const char* stepText(LoadStep step);

// A port that could not be opened: the system's text where the line opened
// but could not be configured, then the busy message and "Занят!".
void reportOpenFailure(Display& display, const OpenResult& result);

struct Message {
  std::string text;  // empty: nothing to show
  IconKind icon = IconKind::Information;
};

// The HEX reader's refusal: its text and icon (application caption).
Message hexErrorMessage(const HexError& error);

// The HEX reader's refusal, as a message box; none after a stop.
void reportHexError(Display& display, const HexError& error);

// What the port threads report, as its message box text.
const char* linkFaultText(LinkFault fault);

}  // namespace proshivon::messages
