/*
 * Checks the request builders, the reply parser and the per-step verdicts at the byte level, with
 * no line and no device. Frames are built into buffers of kMaxRequestLength and trimmed to the
 * length the builder returns. Replies are hand-made frames with a real FCS, fed to parseReply
 * together with the request they answer. LoadState carries what one test step sets up into the
 * next: the card stored at identification decides what the parameters and sector requests hold.
 * Messages are recorded by a RecordingDisplay.
 */
#include "loader/messages.h"
#include "loader/packet_set.h"

#include <gtest/gtest.h>

#include <vector>

#include "frame/crc16.h"
#include "support/recording_display.h"

using namespace proshivon;
using proshivon::test::RecordingDisplay;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The builder must write no more than kMaxRequestLength bytes; the returned length then trims the
// buffer, so a wrong length shows up as a size mismatch in the comparison.
Bytes built(std::uint32_t (*builder)(std::uint8_t*)) {
  Bytes buf(kMaxRequestLength);
  buf.resize(builder(buf.data()));
  return buf;
}

// An unescaped reply frame with a correct FCS.
Bytes reply(std::uint8_t status, std::uint8_t cmd, Bytes payload = {}) {
  // The two zero bytes after the command stay zero in every reply built here; the payload is
  // copied in from byte 5.
  Bytes r = {0x7E, status, cmd, 0x00, 0x00};
  r.resize(5 + payload.size());
  std::copy(payload.begin(), payload.end(), r.begin() + 5);
  // The FCS covers everything after the opening 0x7E up to the payload's end, and is appended low
  // byte first before the closing 0x7E.
  const auto fcs = crc16(r.data() + 1, static_cast<std::uint32_t>(r.size() - 1));
  r.push_back(fcs & 0xFF);
  r.push_back(fcs >> 8);
  r.push_back(0x7E);
  return r;
}

// A 33-byte card: its first four bytes 01 02 03 04 come out as the version 0403.02.01 in the
// identification test, byte 5 is the sector size's log2 and byte 7 the feature bits.
Bytes card(std::uint8_t log2, std::uint8_t features) {
  Bytes c(33, 0);
  c[0] = 0x01, c[1] = 0x02, c[2] = 0x03, c[3] = 0x04;
  c[5] = log2;
  c[7] = features;
  return c;
}

}  // namespace

TEST(PacketSet, FixedRequestsOnTheWire) {
  EXPECT_EQ(built(buildIdentifyRequest), (Bytes{0x7E, 0x20, 0x00, 0x00, 0xC6, 0x86, 0x7E}));
  EXPECT_EQ(built(buildEndLoadRequest), (Bytes{0x7E, 0x22, 0x00, 0x00, 0xA6, 0xE8, 0x7E}));
}

// Worked row: features 0xC3 give option flags 0x05, CRC-16 and full blank sectors, so only the low
// feature bits reach the flags and a missing checksum bit falls back to 0x04.
TEST(PacketSet, FeatureBitsBecomeOptionFlags) {
  const struct {
    std::uint8_t features, optionFlags;
    ChecksumKind kind;
    bool fullBlank;
  } rows[] = {
      {0x00, 0x04, ChecksumKind::Crc16, false}, {0x04, 0x04, ChecksumKind::Crc16, false},
      {0x08, 0x08, ChecksumKind::Crc32, false}, {0x30, 0x10, ChecksumKind::CrcSum, false},
      {0x31, 0x11, ChecksumKind::CrcSum, true}, {0x20, 0x20, ChecksumKind::Fcs, false},
      {0xC3, 0x05, ChecksumKind::Crc16, true},
  };
  for (const auto& r : rows) {
    // A fresh state per row, since building the parameters request also writes the checksum kind,
    // the blank-sector choice and the sector size into it.
    LoadState s;
    const auto c = card(8, r.features);
    std::copy(c.begin(), c.end(), s.cardArea.begin());
    Bytes buf(kMaxRequestLength);
    buf.resize(buildParametersRequest(s, buf.data()));
    ASSERT_EQ(buf.size(), 14u);
    EXPECT_EQ(buf[1], CmdSetParameters);
    EXPECT_EQ(buf[4], 4);  // 9600 bit/s
    EXPECT_EQ(buf[5], 8);
    EXPECT_EQ(buf[7], r.optionFlags) << int(r.features);
    EXPECT_EQ(s.checksumKind, r.kind);
    EXPECT_EQ(s.fullBlankSectors, r.fullBlank);
    // The log2 of 8 in the card gives 1 << 8 = 256 bytes.
    EXPECT_EQ(s.sectorSize, 256u);
  }
  EXPECT_STREQ(checksumKindName(ChecksumKind::CrcSum), "CRC:sum");
}

TEST(PacketSet, BlankVersusFullSectorAndAddressByteOrder) {
  LoadState s;
  s.sectorSize = 256;
  Bytes data(256, 0xFF);
  Bytes buf(kMaxRequestLength);
  // A sector of all 0xFF is sent as an 11-byte blank request: flag, command, two address bytes low
  // first, four zero bytes, FCS and flag.
  EXPECT_EQ(buildSectorRequest(s, 0x0102, data.data(), buf.data()), 11u);
  EXPECT_EQ(Bytes(buf.begin() + 1, buf.begin() + 8), (Bytes{CmdBlankSector, 0x02, 0x01, 0, 0, 0, 0}));

  // The full-blank choice is read from the card's feature byte here, not from fullBlankSectors,
  // and then sends the same blank data as a 263-byte write.
  s.cardArea[kCardFeatures] = kFeatureFullBlankSectors;
  EXPECT_EQ(buildSectorRequest(s, 0x0102, data.data(), buf.data()), 263u);
  EXPECT_EQ(buf[1], CmdWriteSector);

  s.cardArea[kCardFeatures] = 0;
  // One byte that is not 0xFF makes the sector a full write even without the feature; data starts
  // at buf[4], so data[100] lands at buf[104].
  data[100] = 0x00;
  ASSERT_EQ(buildSectorRequest(s, 0x0102, data.data(), buf.data()), 263u);
  EXPECT_EQ(Bytes(buf.begin() + 1, buf.begin() + 4), (Bytes{CmdWriteSector, 0x02, 0x01}));
  EXPECT_EQ(buf[4 + 100], 0x00);
  const auto fcs = crc16(buf.data() + 1, 3 + 256);
  EXPECT_EQ(buf[260], fcs & 0xFF);
  EXPECT_EQ(buf[261], fcs >> 8);
}

TEST(PacketSet, IdentificationStoresTheCardAndShowsTheVersion) {
  LoadState s;
  // Set beforehand to show that identification resets both back to CRC-16 and no full blank
  // sectors, whatever the card's features say.
  s.fullBlankSectors = true;
  s.checksumKind = ChecksumKind::Fcs;
  RecordingDisplay d;
  const Bytes req = built(buildIdentifyRequest);
  const Bytes r = reply(StatusOk, CmdIdentify, card(10, 0x21));
  ASSERT_TRUE(parseReply(s, d, r.data(), static_cast<std::uint32_t>(r.size()), req.data()));
  EXPECT_EQ(d.loaderInfos, std::vector<std::string>{"Внутрикристальный загрузчик: 0403.02.01"});
  EXPECT_EQ(s.cardArea[kCardSectorSizeLog2], 10);
  EXPECT_EQ(s.cardArea[kCardFeatures], 0x21);
  EXPECT_EQ(s.cardArea[33], 0);  // never the FCS
  EXPECT_FALSE(s.fullBlankSectors);
  EXPECT_EQ(s.checksumKind, ChecksumKind::Crc16);
  EXPECT_TRUE(d.boxes.empty());
}

TEST(PacketSet, IdentificationRefusals) {
  // Each refusal parses against the identify request, so only the wrong echo differs in command.
  const Bytes req = built(buildIdentifyRequest);
  struct Row {
    const char* name;
    Bytes reply;
    bool message;
  } rows[] = {
      {"negative status, no message", reply(0xF4, CmdIdentify), false},
      {"short card", reply(StatusOk, CmdIdentify, Bytes(20, 0)), true},
      {"wrong command echo", reply(StatusOk, CmdEndLoad, card(8, 0)), true},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    LoadState s;
    RecordingDisplay d;
    EXPECT_FALSE(parseReply(s, d, r.reply.data(), static_cast<std::uint32_t>(r.reply.size()), req.data()));
    ASSERT_EQ(d.boxes.size(), r.message ? 1u : 0u);
    if (r.message) {
      EXPECT_EQ(d.boxes[0].text, "Недопустимый ответ устройства!");
      EXPECT_EQ(d.boxes[0].caption, "Ошибка");
    }
  }
}

TEST(PacketSet, OtherStepsAcceptAnyNonNegativeStatus) {
  LoadState s;
  RecordingDisplay d;
  // Any step past identification takes this path; the same end-load reply passes with StatusOk and
  // fails with 0xF8.
  s.loadStep = LoadStep::WriteSectors;
  const Bytes req = built(buildEndLoadRequest);
  Bytes ok = reply(StatusOk, CmdEndLoad), bad = reply(0xF8, CmdEndLoad);
  EXPECT_TRUE(parseReply(s, d, ok.data(), static_cast<std::uint32_t>(ok.size()), req.data()));
  EXPECT_FALSE(parseReply(s, d, bad.data(), static_cast<std::uint32_t>(bad.size()), req.data()));
}

// The same status can mean a retry at one step and giving up at another, as 0xF1 does at
// identification and at setting parameters.
TEST(PacketSet, NegativeRepliesByStep) {
  const struct {
    LoadStep step;
    std::uint8_t status;
    Verdict verdict;
    const char* text;
  } rows[] = {
      {LoadStep::Identify, 0xF1, Verdict::Retry, "Запрос визитки: Отрицательный ответ!"},
      {LoadStep::SetParameters, 0xF1, Verdict::GiveUp,
       "Параметры соединения: Устройство не восприняло указанные параметры!"},
      {LoadStep::SetParameters, 0xF4, Verdict::Retry, "Параметры соединения: Отрицательный ответ!"},
      {LoadStep::WriteSectors, 0xF1, Verdict::GiveUp,
       "Загрузка сектора: Не были произведены запросы визитки устройства и записи параметров соединения"},
      {LoadStep::WriteSectors, 0xF2, Verdict::GiveUp,
       "Загрузка сектора: Попытка записи в недоступную или несуществующую область памяти!"},
      {LoadStep::WriteSectors, 0xF3, Verdict::Retry, "Загрузка сектора: Сбой при записи пакета"},
      {LoadStep::WriteSectors, 0xF0, Verdict::Retry, "Загрузка сектора: Отрицательный ответ!"},
      {LoadStep::EndLoad, 0xF0, Verdict::GiveUp, "Завершение загрузки: несовпадение контрольной суммы!"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(classifyNegative(r.step, r.status), r.verdict) << r.text;
    EXPECT_STREQ(messages::negativeText(r.step, r.status), r.text);
  }
}

TEST(PacketSet, RefusesWhatTheRequestsCannotCarry) {
  LoadState s;
  // A log2 of 10 is 1024 bytes, the largest sector accepted; 11 asks for 2048 and is refused.
  s.cardArea[kCardSectorSizeLog2] = 10;
  EXPECT_TRUE(cardSectorSizeFits(s));
  s.cardArea[kCardSectorSizeLog2] = 11;
  EXPECT_FALSE(cardSectorSizeFits(s));
  EXPECT_EQ(messages::cardSectorSizeRefusal(11),
            "Устройство запросило сектор размером 2048 байт; поддерживаются сектора не более 1024 байт!");
  // The second argument divides the address: 0x3FFFF / 4 and 0x1FFFF / 2 both give 0xFFFF, while
  // 0x20001 / 2 gives 0x10000, one past the 16-bit field.
  EXPECT_TRUE(sectorNumbersFit(0x3FFFF, 4));
  EXPECT_TRUE(sectorNumbersFit(0x1FFFF, 2));
  EXPECT_FALSE(sectorNumbersFit(0x20001, 2));
  EXPECT_EQ(messages::sectorNumbersRefusal(0x20001, 2),
            "Номер сектора 0x10000 для адреса 0x20001 не помещается в 16-битный адрес запроса!");
}
