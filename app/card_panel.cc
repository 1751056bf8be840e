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

// The prefix and the suffix must match the line ListFreeCards writes in app/card_reports.cc; a
// change there without one here makes ParseCardLine refuse every listed card.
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

// The kind is left at its default, kNote, so a section made here shows its line and is never read
// from the card. ReadSection also starts from one, with an empty note, and gives it another kind
// later.
PanelSection Note(bool output, std::string note) {
  PanelSection section;
  section.output = output;
  section.note = std::move(note);
  return section;
}

// The whole text has to be one unsigned decimal number: "12" passes, while "", "-1", "12x" and a
// number beyond 32 bits are refused.
bool ReadNumber(std::string_view text, uint32_t* value) {
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && at == end && !text.empty();
}

}  // namespace

bool UnitSilent(uint32_t code) { return code == TAVREN_RECEIVE_FAILED; }

// KORVA_NOT_CONNECTED belongs here because Probe gives that code itself when no card is open, so a
// caller sees a unit still to be reconnected.
bool UnitGone(uint32_t code) {
  return ConnectionGone(code) || code == KORVA_OPEN_AGAIN || code == KORVA_NOT_CONNECTED;
}

SectionKind SectionKindOf(bool output, uint32_t type) {
  using client::SubunitKind;
  if (!output) return SectionKind::kInput;
  // A type number no kind names takes the value kInput, which falls through to kOther below, so an
  // output of an unknown type still gets its bits as toggles.
  switch (client::KindOfType(type).value_or(SubunitKind::kInput)) {
    case SubunitKind::kSwitch:
      return SectionKind::kSwitch;
    case SubunitKind::kMux:
      return SectionKind::kMux;
    case SubunitKind::kMatrix:
      return SectionKind::kMatrix;
    case SubunitKind::kAttenuator:
      return SectionKind::kAttenuator;
    case SubunitKind::kPsu:
      return SectionKind::kPsu;
    case SubunitKind::kResistor:
      return SectionKind::kResistor;
    case SubunitKind::kInput:
      break;
  }
  // An input type among the outputs, or a type no kind names.
  return SectionKind::kOther;
}

// Works inward from both ends. "TCPIP::rack::3.12::INST  id" leaves the head "rack::3.12", and the
// last "::" in it splits the address "rack" from bus 3 and slot 12. Taking the last "::" lets the
// address itself contain colons. Whatever follows the first "::INST" is ignored; an empty address
// or a missing dot gives nullopt.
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

bool PanelSection::Bit(uint32_t n) const { return client::BitIsSet(words, n); }

std::string PanelSection::Heading() const {
  std::string heading = (output ? "Sub-unit " : "Input sub-unit ") + std::to_string(sub);
  return type_text.empty() ? heading : heading + ": " + type_text;
}

// XORs word by word and takes the set bits from the lowest up, so the result is in ascending
// order. A word that one side lacks counts as 0, which lets read-backs of different lengths be
// compared. With one word each, 5 before and 6 after, the XOR is 3 and the result is bits 1 and 2.
std::vector<uint32_t> ChangedBits(const std::vector<uint32_t>& before,
                                  const std::vector<uint32_t>& after, uint32_t bits) {
  std::vector<uint32_t> changed;
  for (size_t w = 0; w * client::kBitsPerWord < bits; ++w) {
    uint32_t diff = (w < before.size() ? before[w] : 0u) ^ (w < after.size() ? after[w] : 0u);
    while (diff != 0) {
      const uint32_t bit = client::BitAt(w, static_cast<uint32_t>(__builtin_ctz(diff)));
      // The last word may have room for more bits than the section has; those beyond `bits` are
      // dropped.
      if (bit <= bits) changed.push_back(bit);
      // Clears the lowest set bit, so the loop runs once per changed bit and ends when none is
      // left.
      diff &= diff - 1;
    }
  }
  return changed;
}

CardPanel::~CardPanel() { Close(false); }

// Only the first failure since last_code_ was set to 0 is kept. The code comes back unchanged, so
// a caller can record and return it in one step.
uint32_t CardPanel::Track(uint32_t code) {
  if (code != 0 && last_code_ == 0) last_code_ = code;
  return code;
}

bool CardPanel::Open(const PanelCard& card, std::string* message, client::Access access) {
  // Whatever an earlier Open left is closed without clearing it, before card_ and access_ are
  // overwritten.
  Close(false);
  last_code_ = 0;
  card_ = card;
  access_ = access;
  auto session = client::Session::Connect(api_, card.address, card.port, card.timeout_ms);
  Track(session.code());
  if (!session.ok() || session->sid() == 0) {
    *message = session.ok() ? kNoSession : session.error().message();
    return false;
  }
  auto opened = session->OpenCard({card.bus, card.slot}, access);
  Track(opened.code());
  if (!opened.ok() || opened->number() == 0) {
    *message = opened.ok() ? api_.CallMessage(0) : opened.error().message();
    return false;
  }
  // The session and the card become members only once both are open, so the failed returns above
  // leave is_open() false.
  session_.emplace(std::move(session).value());
  open_card_.emplace(std::move(opened).value());
  const auto id = open_card_->Id(client::kIdentityCapacity);
  Track(id.code());
  card_id_ = id.value_or(card_id_);
  const auto counts = open_card_->CountSubunits();
  Track(counts.code());
  sections_.clear();
  if (!counts.ok()) {
    sections_.push_back(Note(true, counts.error().message()));
  } else {
    ReadSections(counts->outputs, counts->inputs);
  }
  // ReadBackAll starts last_code_ at 0 again, so a failure from the identity, the counts or the
  // sections is saved here and put back as the earlier one.
  const uint32_t opening = last_code_;
  ReadBackAll();
  if (opening != 0) last_code_ = opening;
  // A unit that stops answering while the card opens leaves nothing to
  // show: the card and the session are closed again.
  if (UnitSilent(last_code_) || UnitGone(last_code_)) {
    // Close sets last_code_ to 0, so the code is carried over it for the caller to see why Open
    // failed.
    const uint32_t code = last_code_;
    *message = api_.CallMessage(code);
    Close(false);
    last_code_ = code;
    return false;
  }
  return true;
}

void CardPanel::ReadSections(uint32_t outputs, uint32_t inputs) {
  const std::string name = CardName(card_.bus, card_.slot);
  // Outputs come first, then inputs. A count beyond the limit gives one note in place of its whole
  // direction, and the other direction is still read.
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

// The section stays a note until the sub-unit's info has been read and its bit count is within the
// limit; only then does it get its kind. That order matters because ReadSectionBack sizes its word
// vector from Bits(), which a wild row or column count would blow up.
PanelSection CardPanel::ReadSection(uint32_t sub, bool output) {
  PanelSection section = Note(output, {});
  section.sub = sub;
  const client::Direction direction =
      output ? client::Direction::kOutput : client::Direction::kInput;
  const auto info = open_card_->Info(sub, direction);
  Track(info.code());
  if (info.ok()) {
    section.type = info->type;
    section.rows = info->rows;
    section.columns = info->columns;
  }
  // Read before the bit count is checked, since Heading() puts this text into the line about too
  // many bits. A failure here only leaves the heading without its type.
  const auto text = open_card_->TypeText(sub, direction, kTypeTextCapacity);
  Track(text.code());
  section.type_text = text.value_or("");
  if (!info.ok()) {
    section.note = info.error().message();
    return section;
  }
  LastLine line;
  if (!CountWithin(line, info->bits(), kMaxSubunitBits, section.Heading(), "bits", "a sub-unit")) {
    section.note = line.line;
    return section;
  }
  section.kind = SectionKindOf(output, section.type);
  ReadRanges(section);
  return section;
}

void CardPanel::ReadRanges(PanelSection& section) {
  client::Card& card = *open_card_;
  std::string failure;
  switch (section.kind) {
    case SectionKind::kAttenuator: {
      const auto info = card.Attenuator(section.sub);
      const client::AttenuatorInfo a = info.value_or({});
      section.step = a.step_db;
      // The steps include the one at 0 dB, so 64 steps of 0.5 dB reach 31.5 dB. Zero steps give a
      // maximum of 0.
      section.maximum = a.steps == 0 ? 0.0 : double(a.steps - 1) * a.step_db;
      failure = info.message();
      Track(info.code());
      break;
    }
    case SectionKind::kPsu: {
      const auto info = card.Supply(section.sub);
      section.maximum = info.value_or({}).volts;
      // The supply's step is fixed here; only its maximum comes from the card, and its minimum
      // stays 0.
      section.step = 0.1;
      failure = info.message();
      Track(info.code());
      break;
    }
    case SectionKind::kResistor: {
      const auto range = card.Resistor(section.sub);
      const client::ResistorRange r = range.value_or({});
      section.minimum = r.minimum;
      section.maximum = r.maximum;
      section.step = r.step;
      failure = range.message();
      Track(range.code());
      break;
    }
    default:
      return;
  }
  // A section whose range could not be read becomes a note, so later read-backs and SetValue make
  // no call for it.
  if (!failure.empty()) {
    section.kind = SectionKind::kNote;
    section.note = failure;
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
  client::Card& card = *open_card_;
  std::optional<client::Error> failed;
  // Keeps the first error only, and tells the caller whether the result may be used.
  auto take = [&failed](const auto& result) {
    if (!result.ok() && !failed) failed = result.error();
    return result.ok();
  };
  const auto lost = [&failed] {
    return failed && (UnitSilent(failed->code()) || UnitGone(failed->code()));
  };
  switch (s.kind) {
    case SectionKind::kSwitch:
    case SectionKind::kMux:
    case SectionKind::kMatrix:
    case SectionKind::kOther: {
      auto words = card.ViewSub(s.sub, client::WordsFor(s.Bits()));
      s.words = take(words) ? std::move(words).value()
                            : std::vector<uint32_t>(client::WordsFor(s.Bits()), 0u);
      break;
    }
    case SectionKind::kInput: {
      // The words are sized before any read, and a section of no bits leaves here, so words[0]
      // below always exists.
      s.words.assign(client::WordsFor(s.Bits()), 0u);
      if (s.words.empty()) break;
      const auto first = card.ReadSub(s.sub);
      if (take(first)) s.words[0] = *first;
      // ReadSub carries one word; wider inputs are read bit by bit.
      for (uint32_t bit = kReadSubBits + 1; !failed && bit <= s.Bits(); ++bit) {
        // A 40-bit input costs one ReadSub and eight ReadBit calls, for bits 33 to 40; the first
        // failure ends the loop.
        const auto state = card.ReadBit(s.sub, bit);
        if (take(state)) client::SetBit(s.words, bit, *state);
      }
      break;
    }
    case SectionKind::kAttenuator: {
      const auto db = card.Attenuation(s.sub);
      s.value = take(db) ? *db : 0.0;
      break;
    }
    case SectionKind::kPsu: {
      const auto volts = card.Voltage(s.sub);
      s.value = take(volts) ? *volts : 0.0;
      // Asking for the status after a lost reading would only wait for the same unit again.
      if (lost()) break;
      const uint32_t status = card.SubunitStatus(s.sub);
      // The status is a plain word, not a result, so the invalid value is ruled out before the
      // inhibit flag is tested; otherwise its bits would be taken for flags.
      s.enabled = status != KORVA_INVALID_VALUE && (status & KORVA_STAT_PSU_INHIBITED) == 0;
      break;
    }
    case SectionKind::kResistor: {
      const auto ohms = card.Resistance(s.sub);
      // A failed read falls back to the minimum, not to 0, because AnyOutputOn counts a resistor
      // as on when it is above its minimum.
      s.value = take(ohms) ? *ohms : s.minimum;
      break;
    }
    case SectionKind::kNote:
      break;
  }
  if (!failed) {
    sections_[index] = std::move(s);
    return {};
  }
  Track(failed->code());
  // Returns without storing the copy, which is what keeps the section as last read.
  if (lost()) return failed->message();
  // The unit answered with an error: bits read before it are zeroed too, so no half-read section
  // is shown.
  std::fill(s.words.begin(), s.words.end(), 0u);
  sections_[index] = std::move(s);
  return failed->message();
}

// An ordinary error does not stop the round; the other sections are still read and the first
// message is returned.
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

// The change's code is tracked before the read-back, so it stays the first failure. A refused
// change followed by a good read-back returns the refusal, with the section showing what the card
// holds.
std::string CardPanel::Changed(size_t index, const client::Result<void>& change) {
  Track(change.code());
  if (UnitSilent(change.code()) || UnitGone(change.code())) return change.message();
  std::string read = ReadSectionBack(index);
  return change.ok() ? read : change.message();
}

std::string CardPanel::SetBit(size_t index, uint32_t bit, bool on) {
  last_code_ = 0;
  if (!is_open() || index >= sections_.size()) return {};
  return Changed(index, open_card_->SetBit(sections_[index].sub, bit, on));
}

std::string CardPanel::SetCrosspoint(size_t index, uint32_t row, uint32_t column, bool on) {
  last_code_ = 0;
  if (!is_open() || index >= sections_.size()) return {};
  return Changed(index, open_card_->SetCrosspoint(sections_[index].sub, {row, column}, on));
}

// Sections without a value, such as switches or notes, return "" with no call made and last_code()
// at 0.
std::string CardPanel::SetValue(size_t index, double value) {
  last_code_ = 0;
  if (!is_open() || index >= sections_.size()) return {};
  const PanelSection& s = sections_[index];
  client::Result<void> set;
  switch (s.kind) {
    case SectionKind::kAttenuator:
      set = open_card_->SetAttenuation(s.sub, static_cast<float>(value));
      break;
    case SectionKind::kPsu:
      set = open_card_->SetVoltage(s.sub, value);
      break;
    case SectionKind::kResistor:
      set = open_card_->SetResistance(s.sub, value, client::kResistanceNearest);
      break;
    default:
      return {};
  }
  return Changed(index, set);
}

std::string CardPanel::SetEnabled(size_t index, bool on) {
  last_code_ = 0;
  if (!is_open() || index >= sections_.size() || sections_[index].kind != SectionKind::kPsu) {
    return {};
  }
  return Changed(index, open_card_->EnableSupply(sections_[index].sub, on));
}

std::string CardPanel::ClearCard() {
  last_code_ = 0;
  if (!is_open()) return {};
  const auto clear = open_card_->Clear();
  if (UnitSilent(clear.code()) || UnitGone(clear.code())) {
    last_code_ = clear.code();
    return clear.message();
  }
  std::string read = ReadBackAll();
  // Set after ReadBackAll, which starts last_code_ at 0 and would wipe the code of a refused
  // clear.
  if (!clear.ok()) last_code_ = clear.code();
  return clear.ok() ? read : clear.message();
}

// Judges by the last read-back and makes no call; inputs and notes never count as on.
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

// Closing a panel with nothing open does nothing and returns "". The sections, card_ and the
// identity stay after closing; is_open() tells whether they are live.
std::string CardPanel::Close(bool clear) {
  last_code_ = 0;
  std::string message;
  if (open_card_ && clear) {
    const auto cleared = open_card_->Clear();
    Track(cleared.code());
    message = cleared.message();
  } else if (clear && session_) {
    // The unit went away and the card is not open again: not cleared.
    message = api_.CallMessage(Track(TAVREN_NOT_CONNECTED));
  }
  // The card goes first, while the session it was opened in still exists.
  open_card_.reset();
  session_.reset();
  return message;
}

uint32_t CardPanel::Probe() {
  last_code_ = 0;
  if (!is_open()) return Track(KORVA_NOT_CONNECTED);
  return Track(open_card_->Id(client::kIdentityCapacity).code());
}

// Needs the session object that Open made, so it fails after Close. If either step fails, the
// session is kept and no card is open: is_open() is false, the changes and read-backs make no
// call, and Reconnect can be called again.
uint32_t CardPanel::Reconnect() {
  last_code_ = 0;
  if (!session_) return Track(TAVREN_NOT_CONNECTED);
  // The old card number goes first: the library lets it go without asking
  // the unit, and the new connection may hand the same number out again.
  open_card_.reset();
  if (const auto again = session_->Reconnect(card_.timeout_ms); !again.ok()) {
    return Track(again.code());
  }
  auto opened = session_->OpenCard({card_.bus, card_.slot}, access_);
  if (!opened.ok()) return Track(opened.code());
  open_card_.emplace(std::move(opened).value());
  return 0;
}

}  // namespace orvalis
