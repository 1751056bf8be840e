// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "app/card_panel.h"

#include <korva.h>

#include <charconv>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

#include "app/output_lines.h"
#include "app/switch_walk.h"
#include "app/unit_counts.h"

namespace orvalis {
namespace {

constexpr std::string_view kLinePrefix = "TCPIP::";
constexpr std::string_view kLineSuffix = "::INST";
constexpr uint32_t kTypeTextCapacity = 256;
constexpr uint32_t kReadSubBits = 32;

// The one line a count beyond the card limits gives, kept instead of
// written to a list.
class LastLine final : public OutputLines {
 public:
  std::string line;
  void Clear() override { line.clear(); }
  void Add(const std::string& text) override { line = text; }
  size_t Count() const override { return line.empty() ? 0 : 1; }
  void RemoveFirst() override { line.clear(); }
};

PanelSection Note(bool output, std::string note) {
  PanelSection section;
  section.output = output;
  section.note = std::move(note);
  return section;
}

bool ReadNumber(std::string_view text, uint32_t* value) {
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && at == end && !text.empty();
}

}  // namespace

bool UnitSilent(uint32_t code) { return code == TAVREN_RECEIVE_FAILED; }

bool UnitGone(uint32_t code) {
  return ConnectionGone(code) || code == KORVA_OPEN_AGAIN || code == KORVA_NOT_CONNECTED;
}

SectionKind SectionKindOf(bool output, uint32_t type) {
  if (!output) return SectionKind::kInput;
  switch (type) {
    case kTypeSwitch:
      return SectionKind::kSwitch;
    case kTypeMux:
      return SectionKind::kMux;
    case kTypeMatrix:
      return SectionKind::kMatrix;
    case kTypeAttenuator:
      return SectionKind::kAttenuator;
    case kTypePsu:
      return SectionKind::kPsu;
    case kTypeResistor:
      return SectionKind::kResistor;
    default:
      return SectionKind::kOther;
  }
}

std::optional<CardLine> ParseCardLine(std::string_view line) {
  if (line.substr(0, kLinePrefix.size()) != kLinePrefix) return std::nullopt;
  line.remove_prefix(kLinePrefix.size());
  const size_t suffix = line.find(kLineSuffix);
  if (suffix == std::string_view::npos) return std::nullopt;
  const std::string_view head = line.substr(0, suffix);
  const size_t place = head.rfind("::");
  if (place == std::string_view::npos || place == 0) return std::nullopt;
  const std::string_view bus_slot = head.substr(place + 2);
  const size_t dot = bus_slot.find('.');
  CardLine card;
  card.address = std::string(head.substr(0, place));
  if (dot == std::string_view::npos || !ReadNumber(bus_slot.substr(0, dot), &card.bus) ||
      !ReadNumber(bus_slot.substr(dot + 1), &card.slot)) {
    return std::nullopt;
  }
  return card;
}

bool PanelSection::Bit(uint32_t n) const {
  if (n == 0 || (n - 1) / 32 >= words.size()) return false;
  return ((words[(n - 1) / 32] >> ((n - 1) % 32)) & 1u) != 0;
}

std::string PanelSection::Heading() const {
  std::string heading = (output ? "Sub-unit " : "Input sub-unit ") + std::to_string(sub);
  return type_text.empty() ? heading : heading + ": " + type_text;
}

std::vector<uint32_t> ChangedBits(const std::vector<uint32_t>& before,
                                  const std::vector<uint32_t>& after, uint32_t bits) {
  std::vector<uint32_t> changed;
  for (size_t w = 0; w * 32 < bits; ++w) {
    uint32_t diff = (w < before.size() ? before[w] : 0u) ^ (w < after.size() ? after[w] : 0u);
    while (diff != 0) {
      const auto low = static_cast<uint32_t>(__builtin_ctz(diff));
      const auto bit = static_cast<uint32_t>(w * 32 + low + 1);
      if (bit <= bits) changed.push_back(bit);
      diff &= diff - 1;
    }
  }
  return changed;
}

CardPanel::~CardPanel() { Close(false); }

std::string CardPanel::Message(uint32_t code) { return api_.CallMessage(code); }

uint32_t CardPanel::Track(uint32_t code) {
  if (code != 0 && last_code_ == 0) last_code_ = code;
  return code;
}

bool CardPanel::Open(const PanelCard& card, std::string* message) {
  Close(false);
  last_code_ = 0;
  card_ = card;
  uint32_t sid = 0;
  uint32_t rc = Track(api_.Connect(card.address.c_str(), card.port, card.timeout_ms, &sid));
  if (rc != 0 || sid == 0) {
    *message = rc != 0 ? Message(rc) : kNoSession;
    return false;
  }
  uint32_t number = 0;
  rc = Track(api_.OpenSpecifiedCard(sid, card.bus, card.slot, &number));
  if (rc != 0 || number == 0) {
    *message = Message(rc);
    api_.Disconnect(sid);
    return false;
  }
  sid_ = sid;
  card_number_ = number;
  char identity[kIdentityCapacity] = {};
  if (Track(api_.CardId(sid_, card_number_, identity, kIdentityCapacity)) == 0) {
    card_id_.assign(identity, strnlen(identity, sizeof identity));
  }
  uint32_t inputs = 0, outputs = 0;
  rc = Track(api_.EnumerateSubs(sid_, card_number_, &inputs, &outputs));
  sections_.clear();
  if (rc != 0) {
    sections_.push_back(Note(true, Message(rc)));
  } else {
    ReadSections(outputs, inputs);
  }
  const uint32_t opened = last_code_;
  ReadBackAll();
  last_code_ = opened != 0 ? opened : last_code_;
  // A unit that stops answering while the card opens leaves nothing to
  // show: the card and the session are closed again.
  if (UnitSilent(last_code_) || UnitGone(last_code_)) {
    const uint32_t code = last_code_;
    *message = Message(code);
    Close(false);
    last_code_ = code;
    return false;
  }
  return true;
}

void CardPanel::ReadSections(uint32_t outputs, uint32_t inputs) {
  const std::string name = CardName(card_.bus, card_.slot);
  for (const auto& [count, what, output] : {std::tuple{outputs, "output sub-units", true},
                                            std::tuple{inputs, "input sub-units", false}}) {
    LastLine line;
    if (!CountWithin(line, count, kMaxSubunits, name, what, "a card")) {
      sections_.push_back(Note(output, line.line));
      continue;
    }
    for (uint32_t sub = 1; sub <= count; ++sub) sections_.push_back(ReadSection(sub, output));
  }
}

PanelSection CardPanel::ReadSection(uint32_t sub, bool output) {
  PanelSection section = Note(output, {});
  section.sub = sub;
  const uint32_t direction = output ? 1 : 0;
  const uint32_t rc = Track(api_.SubInfo(sid_, card_number_, sub, direction, &section.type,
                                         &section.rows, &section.columns));
  char text[kTypeTextCapacity] = {};
  if (Track(api_.SubType(sid_, card_number_, sub, direction, text, kTypeTextCapacity)) == 0) {
    section.type_text.assign(text, strnlen(text, sizeof text));
  }
  if (rc != 0) {
    section.note = Message(rc);
    return section;
  }
  LastLine line;
  if (!CountWithin(line, uint64_t{section.rows} * section.columns, kMaxSubunitBits,
                   section.Heading(), "bits", "a sub-unit")) {
    section.note = line.line;
    return section;
  }
  section.kind = SectionKindOf(output, section.type);
  ReadRanges(section);
  return section;
}

void CardPanel::ReadRanges(PanelSection& section) {
  uint32_t rc = 0;
  switch (section.kind) {
    case SectionKind::kAttenuator: {
      uint32_t type = 0, steps = 0;
      float step = 0;
      rc = api_.AttenInfo(sid_, card_number_, section.sub, &type, &steps, &step);
      section.step = step;
      section.maximum = steps == 0 ? 0.0 : double(steps - 1) * step;
      break;
    }
    case SectionKind::kPsu: {
      uint32_t type = 0, precision = 0, capabilities = 0;
      double amps = 0;
      rc = api_.PsuInfo(sid_, card_number_, section.sub, &type, &section.maximum, &amps, &precision,
                        &capabilities);
      section.step = 0.1;
      break;
    }
    case SectionKind::kResistor:
      rc = api_.ResRange(sid_, card_number_, section.sub, &section.minimum, &section.maximum,
                         &section.step);
      break;
    default:
      return;
  }
  if (Track(rc) != 0) {
    section.kind = SectionKind::kNote;
    section.note = Message(rc);
  }
}

std::string CardPanel::ReadBack(size_t index) {
  last_code_ = 0;
  return ReadSectionBack(index);
}

std::string CardPanel::ReadSectionBack(size_t index) {
  if (!is_open() || index >= sections_.size()) return {};
  // Read into a copy: a unit that does not answer leaves the section as it
  // was last read.
  PanelSection s = sections_[index];
  uint32_t rc = 0;
  switch (s.kind) {
    case SectionKind::kSwitch:
    case SectionKind::kMux:
    case SectionKind::kMatrix:
    case SectionKind::kOther:
      s.words.assign((s.Bits() + 31) / 32, 0u);
      rc = api_.ViewSub(sid_, card_number_, s.sub, s.words.data(),
                        static_cast<uint32_t>(s.words.size()));
      break;
    case SectionKind::kInput: {
      s.words.assign((s.Bits() + 31) / 32, 0u);
      if (s.words.empty()) break;
      rc = api_.ReadSub(sid_, card_number_, s.sub, s.words.data());
      // ReadSub carries one word; wider inputs are read bit by bit.
      for (uint32_t bit = kReadSubBits + 1; rc == 0 && bit <= s.Bits(); ++bit) {
        uint32_t state = 0;
        rc = api_.ReadBit(sid_, card_number_, s.sub, bit, &state);
        if (state != 0) s.words[(bit - 1) / 32] |= 1u << ((bit - 1) % 32);
      }
      break;
    }
    case SectionKind::kAttenuator: {
      float db = 0;
      rc = api_.AttenGetAttenuation(sid_, card_number_, s.sub, &db);
      s.value = rc == 0 ? db : 0.0;
      break;
    }
    case SectionKind::kPsu: {
      double volts = 0;
      rc = api_.PsuGetVoltage(sid_, card_number_, s.sub, &volts);
      s.value = rc == 0 ? volts : 0.0;
      if (UnitSilent(rc) || UnitGone(rc)) break;
      const uint32_t status = api_.SubStatus(sid_, card_number_, s.sub);
      s.enabled = status != KORVA_INVALID_VALUE && (status & KORVA_STAT_PSU_INHIBITED) == 0;
      break;
    }
    case SectionKind::kResistor: {
      double ohms = 0;
      rc = api_.ResGetResistance(sid_, card_number_, s.sub, &ohms);
      s.value = rc == 0 ? ohms : s.minimum;
      break;
    }
    case SectionKind::kNote:
      break;
  }
  Track(rc);
  if (UnitSilent(rc) || UnitGone(rc)) return Message(rc);
  if (rc != 0) std::fill(s.words.begin(), s.words.end(), 0u);
  sections_[index] = std::move(s);
  return rc == 0 ? std::string() : Message(rc);
}

std::string CardPanel::ReadBackAll() {
  last_code_ = 0;
  std::string first;
  for (size_t i = 0; i < sections_.size(); ++i) {
    std::string message = ReadSectionBack(i);
    if (first.empty()) first = std::move(message);
    // Each further read would wait its whole time-out too.
    if (UnitSilent(last_code_) || UnitGone(last_code_)) break;
  }
  return first;
}

std::string CardPanel::ReadBackInputs() {
  last_code_ = 0;
  std::string first;
  for (size_t i = 0; i < sections_.size(); ++i) {
    if (sections_[i].kind != SectionKind::kInput) continue;
    std::string message = ReadSectionBack(i);
    if (first.empty()) first = std::move(message);
    if (UnitSilent(last_code_) || UnitGone(last_code_)) break;
  }
  return first;
}

std::string CardPanel::Changed(size_t index, uint32_t code) {
  Track(code);
  if (UnitSilent(code) || UnitGone(code)) return Message(code);
  std::string read = ReadSectionBack(index);
  return code != 0 ? Message(code) : read;
}

std::string CardPanel::SetBit(size_t index, uint32_t bit, bool on) {
  last_code_ = 0;
  if (!is_open() || index >= sections_.size()) return {};
  return Changed(index, api_.OpBit(sid_, card_number_, sections_[index].sub, bit, on ? 1 : 0));
}

std::string CardPanel::SetCrosspoint(size_t index, uint32_t row, uint32_t column, bool on) {
  last_code_ = 0;
  if (!is_open() || index >= sections_.size()) return {};
  return Changed(
      index, api_.OpCrosspoint(sid_, card_number_, sections_[index].sub, row, column, on ? 1 : 0));
}

std::string CardPanel::SetValue(size_t index, double value) {
  last_code_ = 0;
  if (!is_open() || index >= sections_.size()) return {};
  const PanelSection& s = sections_[index];
  uint32_t rc = 0;
  switch (s.kind) {
    case SectionKind::kAttenuator:
      rc = api_.AttenSetAttenuation(sid_, card_number_, s.sub, static_cast<float>(value));
      break;
    case SectionKind::kPsu:
      rc = api_.PsuSetVoltage(sid_, card_number_, s.sub, value);
      break;
    case SectionKind::kResistor:
      rc = api_.ResSetResistance(sid_, card_number_, s.sub, kResistanceNearest, value);
      break;
    default:
      return {};
  }
  return Changed(index, rc);
}

std::string CardPanel::SetEnabled(size_t index, bool on) {
  last_code_ = 0;
  if (!is_open() || index >= sections_.size() || sections_[index].kind != SectionKind::kPsu) {
    return {};
  }
  return Changed(index, api_.PsuEnable(sid_, card_number_, sections_[index].sub, on ? 1 : 0));
}

std::string CardPanel::ClearCard() {
  last_code_ = 0;
  if (!is_open()) return {};
  const uint32_t rc = api_.ClearCard(sid_, card_number_);
  if (UnitSilent(rc) || UnitGone(rc)) {
    last_code_ = rc;
    return Message(rc);
  }
  std::string read = ReadBackAll();
  if (rc != 0) last_code_ = rc;
  return rc != 0 ? Message(rc) : read;
}

bool AnyOutputOn(const std::vector<PanelSection>& sections) {
  for (const PanelSection& s : sections) {
    switch (s.kind) {
      case SectionKind::kSwitch:
      case SectionKind::kMux:
      case SectionKind::kMatrix:
      case SectionKind::kOther:
        for (uint32_t word : s.words) {
          if (word != 0) return true;
        }
        break;
      case SectionKind::kAttenuator:
        if (s.value != 0) return true;
        break;
      case SectionKind::kPsu:
        if (s.enabled || s.value != 0) return true;
        break;
      case SectionKind::kResistor:
        if (s.value > s.minimum) return true;
        break;
      case SectionKind::kInput:
      case SectionKind::kNote:
        break;
    }
  }
  return false;
}

std::string CardPanel::Close(bool clear) {
  last_code_ = 0;
  std::string message;
  if (card_number_ != 0) {
    if (clear) {
      const uint32_t rc = Track(api_.ClearCard(sid_, card_number_));
      if (rc != 0) message = Message(rc);
    }
    // A unit that did not answer the clear would not answer this either.
    if (!UnitSilent(last_code_)) api_.CloseSpecifiedCard(sid_, card_number_);
    card_number_ = 0;
  }
  if (sid_ != 0) {
    api_.Disconnect(sid_);
    sid_ = 0;
  }
  return message;
}

uint32_t CardPanel::Probe() {
  last_code_ = 0;
  if (!is_open()) return Track(KORVA_NOT_CONNECTED);
  char identity[kIdentityCapacity] = {};
  return Track(api_.CardId(sid_, card_number_, identity, kIdentityCapacity));
}

uint32_t CardPanel::Reconnect() {
  last_code_ = 0;
  if (sid_ == 0) return Track(TAVREN_NOT_CONNECTED);
  if (const uint32_t rc = Track(api_.Reconnect(sid_, card_.timeout_ms)); rc != 0) return rc;
  // The unit forgot the card the old connection had open.
  uint32_t number = 0;
  const uint32_t rc = Track(api_.OpenSpecifiedCard(sid_, card_.bus, card_.slot, &number));
  if (rc != 0 || number == 0) return rc != 0 ? rc : Track(KORVA_NOT_CONNECTED);
  card_number_ = number;
  return 0;
}

}  // namespace orvalis
