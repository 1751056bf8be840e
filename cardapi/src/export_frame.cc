// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "cardapi/src/export_frame.h"

#include <algorithm>
#include <limits>

#include "cardapi/src/messages.h"
#include "tavren.h"

namespace korva {

CardApiState* EnterExport() {
  module_error.store(0, std::memory_order_relaxed);
  CardApiState* state = State();
  if (state == nullptr) module_error.store(kCardNotInitialized, std::memory_order_relaxed);
  return state;
}

SessionCall::SessionCall(uint32_t sid) : sid_(sid), result_(TAVREN_LockSession(sid)) {}

SessionCall::~SessionCall() {
  if (result_ == 0) TAVREN_UnlockSession(sid_);
}

void StoreOutcome(uint32_t handle, uint32_t last_call_error, uint32_t call_status) {
  const auto h = static_cast<int32_t>(handle);
  if (last_call_error != 0) {
    TAVREN_SetSessionErrorCode(h, last_call_error);
  } else if (call_status != 0) {
    TAVREN_SetSessionErrorCode(h, call_status);
  }
}

uint32_t LastErrorLookup(CardApiState& state, uint32_t sid, uint32_t* out) {
  if (out == nullptr) return kCardBadArgument;
  // The bridge leaves the place alone when it has no state of its own; start
  // from "no error" so that case falls through to the layers below.
  *out = 0;
  TAVREN_GetLastErrorCode(sid, out);
  if (*out != 0) return 0;
  if (state.last_call_error != 0) {
    *out = state.last_call_error;
    return 0;
  }
  SessionInfo info{};
  const uint32_t check = TAVREN_CheckSid(sid, &info);
  *out = check != 0 ? check : info.ErrorCode;
  return check;
}

uint32_t MessageForCode(uint32_t code, char* buffer, uint32_t length) {
  if (buffer == nullptr || length == 0) return TAVREN_BAD_ARGUMENT;
  buffer[0] = '\0';
  if (const int number = TextNumberForCode(code); number != 0) {
    CopyText(TextForNumber(number), buffer, length);
    return 0;
  }
  const auto capacity =
      static_cast<int32_t>(std::min<uint32_t>(length, std::numeric_limits<int32_t>::max()));
  return TAVREN_ErrorCodeToMessage(code, buffer, capacity);
}

uint32_t StatusMessage(uint32_t status, char* buffer, uint32_t length) {
  if (buffer == nullptr || length == 0) return TAVREN_BAD_ARGUMENT;
  buffer[0] = '\0';
  CopyText(TextForNumber(TextNumberForStatus(status)), buffer, length);
  return 0;
}

namespace {

// Without a state the message exports still answer in the caller's buffer,
// but only with the whole text: a text that does not fit leaves it empty.
void WriteNoStateText(char* buffer, uint32_t length) {
  if (buffer == nullptr || length == 0) return;
  const std::string_view text = NoStateText();
  if (text.size() + 1 <= length) {
    CopyText(text, buffer, length);
  } else {
    buffer[0] = '\0';
  }
}

}  // namespace

uint32_t IsError(uint32_t sid) {
  if (module_error.load(std::memory_order_relaxed) != 0) return 1;
  CardApiState* state = State();
  if (state == nullptr) {
    module_error.store(kCardNotInitialized, std::memory_order_relaxed);
    return 1;
  }
  uint32_t word = 0;
  const uint32_t result = LastErrorLookup(*state, sid, &word);
  return result != 0 || word != 0 ? 1 : 0;
}

uint32_t GetLastErrorCode(uint32_t sid, uint32_t* code) {
  if (const uint32_t pending = module_error.load(std::memory_order_relaxed); pending != 0) {
    if (code == nullptr) return kCardBadArgument;
    *code = pending;
    return 0;
  }
  CardApiState* state = EnterExport();
  if (state == nullptr) return kCardNotInitialized;
  return LastErrorLookup(*state, sid, code);
}

uint32_t GetLastErrorMessage(uint32_t sid, char* buffer, uint32_t length) {
  CardApiState* state = EnterExport();
  if (state == nullptr) {
    WriteNoStateText(buffer, length);
    return kCardNotInitialized;
  }
  if (buffer != nullptr && length != 0) {
    uint32_t word = 0;
    if (LastErrorLookup(*state, sid, &word) == 0) MessageForCode(word, buffer, length);
  }
  return state->last_call_error;
}

uint32_t ErrorCodeToMessage(uint32_t code, char* buffer, uint32_t length) {
  CardApiState* state = EnterExport();
  if (state == nullptr) {
    WriteNoStateText(buffer, length);
    return kCardNotInitialized;
  }
  return MessageForCode(code, buffer, length);
}

uint32_t StatusCodeToMessage(uint32_t status, char* buffer, uint32_t length) {
  CardApiState* state = EnterExport();
  if (state == nullptr) return kCardNotInitialized;
  return StatusMessage(status, buffer, length);
}

}  // namespace korva
