/*
 * Turns each LoadEvents callback into calls on the Display, taking its texts from messages.
 * phaseStarted and phaseFinished frame each phase. Commands are disabled and the caption becomes
 * Stop at every start. The Load caption and the commands come back only when runEnds, so they stay
 * off between two phases of the same run. Every other event updates one control or opens one
 * message box.
 */
#include "loader/display_events.h"

#include "util/system_text.h"

namespace proshivon {

void DisplayEvents::phaseStarted(RunPhase phase) {
  // Identification resets the bar to 0. The load phase leaves the bar to sectorsStarted and shows
  // the first address instead.
  if (phase == RunPhase::Identify) {
    d_.setProgressPos(0);
    d_.enableCommands(false);
    d_.showState(StatePicture::Loading);
    d_.showStatus(messages::stepText(LoadStep::Identify));
    d_.setLoadCaption(messages::kStopCaption);
    d_.showProgressText("");
    return;
  }
  d_.enableCommands(false);
  d_.showState(StatePicture::Loading);
  d_.showStatus(messages::stepText(LoadStep::WriteSectors));
  d_.setLoadCaption(messages::kStopCaption);
  d_.showAddress(messages::kFirstAddress);
  d_.showProgressText("");
}

void DisplayEvents::phaseFinished(RunPhase phase, const LoadResult& result, bool runEnds) {
  d_.showState(result.ok() ? StatePicture::Completed : StatePicture::Failed);
  d_.showStatus(messages::phaseEndText(phase, result));
  // Any phase that does not end the run leaves the Stop caption and the disabled commands as they
  // are.
  if (!runEnds) return;
  d_.setLoadCaption(messages::kLoadCaption);
  // The load's time; an identification alone shows none.
  if (phase == RunPhase::Load) d_.showProgressText(messages::elapsedText(result.elapsed));
  d_.enableCommands(true);
}

void DisplayEvents::portOpened(const PortInfo& port) {
  d_.showPortInfo(messages::portInfoText(port));
}

void DisplayEvents::portRefused(const PortInfo&, const OpenResult& result, bool running) {
  // The line opened but could not be configured: the system's reason first.
  if (result.failure == OpenFailure::NotSerial)
    d_.messageBox(systemErrorText(result.error), "", IconKind::Information);
  // Before any run, the window's own state and status say it.
  if (running) d_.messageBox(messages::kPortBusy, messages::kInformation, IconKind::Information);
  d_.showPortInfo(messages::kPortBusyShort);
}

void DisplayEvents::attempt(const Attempt& attempt) {
  d_.showStatus(messages::attemptText(attempt));
}

void DisplayEvents::negativeReply(const NegativeReply& reply) {
  d_.showStatus(messages::negativeText(reply.step, reply.status));
}

void DisplayEvents::deviceIdentified(const std::array<std::uint8_t, kCardAreaSize>& card) {
  d_.showLoaderInfo(messages::loaderVersionText(card));
}

void DisplayEvents::rateRefused(std::uint32_t asked, std::uint32_t instead) {
  d_.showStatus(messages::rateRefused(asked, instead));
}

void DisplayEvents::sectorsStarted(std::uint32_t total) {
  // The range is counted in sectors, and progress later sets the position by p.done within it.
  d_.setProgressRange(0, total);
  d_.setProgressPos(0);
}

void DisplayEvents::progress(const Progress& p) {
  d_.setProgressPos(p.done);
  d_.showProgressText(messages::percentText(messages::percentDone(p)));
  d_.showAddress(messages::nextAddressText(p));
}

void DisplayEvents::problem(const ProblemReport& problem) {
  const messages::Message m = messages::problemMessage(problem);
  // problemMessage may give an empty text, and then no box is opened.
  if (!m.text.empty()) d_.messageBox(m.text, m.caption, m.icon);
}

void DisplayEvents::lineActivity(Direction direction) {
  d_.signalActivity(direction);
}

void DisplayEvents::linkFault(LinkFault fault) {
  // The empty caption shows the application name.
  d_.messageBox(messages::linkFaultText(fault), "", IconKind::Warning);
}

}  // namespace proshivon
