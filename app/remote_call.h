// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Any card function by name, as one remote call over the bridge: the
// arguments are read from text by the function's send format and the
// results are read back by its receive format, both taken from the card
// function table, so every row of the table is callable and none is
// written out by hand.
#ifndef APP_REMOTE_CALL_H_
#define APP_REMOTE_CALL_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis {

struct FunctionRow {
  std::string_view name;  // without the KORVA_ prefix
  uint32_t id;
  std::string_view send;
  std::string_view receive;
};

// Every card function, in the table's order.
const std::vector<FunctionRow>& CardFunctions();

// The row named `name`: case-insensitive, "KORVA_" prefix optional.
std::optional<FunctionRow> FindFunction(std::string_view name);

// A format split into its items: "uuau" -> {"u", "u", "au"}; 'R' items
// (receive only, nothing on the wire) are kept so outputs line up.
std::vector<std::string> FormatItems(std::string_view format);

// One result of a call, as printed: the item's letters and its value.
struct CallOutput {
  std::string format;
  nlohmann::json value;
};

struct CallResult {
  uint32_t status = 0;  // 0, a bridge code or the unit's own status
  std::vector<CallOutput> outputs;
};

// Holds parsed arguments between ParseArguments and Call.
struct CallInputs {
  struct Item {
    uint32_t word = 0;
    double real = 0;
    std::vector<uint32_t> words;
    std::vector<double> doubles;
    std::vector<float> floats;
    std::vector<uint8_t> bytes;
    std::string text;
  };
  std::vector<Item> items;
};

// Reads `args` by the row's send format: one argument per item; numbers
// in decimal or 0x hex, a real number for f and d, a comma-separated list
// for an array, any text for ac. Returns false with the reason in `why`.
bool ParseArguments(const FunctionRow& row, const std::vector<std::string>& args,
                    CallInputs* inputs, std::string* why);

// Sends the row's request on session `sid` and reads its reply, under the
// library lock. A received array holds as many elements as the last
// number sent asks for (each row that receives an array sends its
// capacity last), at most what one message can carry.
CallResult Call(uint32_t sid, const FunctionRow& row, const CallInputs& inputs);

// "WORD WORD BYTE": what each argument of a send format is, for usage text.
std::string ArgumentSynopsis(std::string_view send_format);

}  // namespace orvalis

#endif  // APP_REMOTE_CALL_H_
