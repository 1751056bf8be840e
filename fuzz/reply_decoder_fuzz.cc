// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Feeds arbitrary reply bytes through the reply checks and the decoder with
// a format taken from the input: no read may pass the received bytes and no
// write may pass the caller's places.
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "bridge/core/buffered_socket.h"
#include "bridge/core/marshal.h"

namespace {

uint32_t Decode(tavren::BufferedSocket& socket, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const uint32_t result = tavren::DecodeResults(socket, format, args);
  va_end(args);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks one of a set of formats that use every letter.
  static const char* const kFormats[] = {"u",    "b",     "c",        "f",   "d",
                                         "R",    "ab",    "ac",       "ad",  "au",
                                         "auau", "udduu", "dddddddu", "uuf", "bcfdRu"};
  const char* format = kFormats[data[0] % (sizeof kFormats / sizeof kFormats[0])];
  ++data;
  --size;

  tavren::BufferedSocket socket(tavren::SocketKind::kStream);
  socket.LoadReceived(data, static_cast<uint32_t>(size));
  socket.BeginRead(tavren::BufferedSocket::kHeaderSize);

  // Places of exactly the sizes the format's capacities promise.
  uint32_t words[8] = {};
  double doubles[8] = {};
  float single = 0;
  char text[7];
  uint8_t bytes[5];
  uint32_t items[3];
  double item_doubles[2];
  int32_t flag = 0;
  char c = 0;
  switch (format[0] == 'a' ? format[1] : format[0]) {
    case 'b':
      if (std::strcmp(format, "bcfdRu") == 0) {
        Decode(socket, format, &flag, &c, &single, &doubles[0], &flag, &words[0]);
      } else if (format[0] == 'a') {
        Decode(socket, format, 5u, bytes);
      } else {
        Decode(socket, format, &flag);
      }
      break;
    case 'c':
      if (format[0] == 'a') {
        Decode(socket, format, 7u, text);
      } else {
        Decode(socket, format, &c);
      }
      break;
    case 'd':
      if (format[0] == 'a') {
        Decode(socket, format, 2u, item_doubles);
      } else {
        Decode(socket, format, &doubles[0], &doubles[1], &doubles[2], &doubles[3], &doubles[4],
               &doubles[5], &doubles[6], &words[0]);
      }
      break;
    case 'f':
      Decode(socket, format, &single);
      break;
    case 'R':
      Decode(socket, format, &flag);
      break;
    case 'u':
      if (format[0] == 'a') {
        Decode(socket, format, 3u, items, 3u, items);
      } else if (std::strcmp(format, "udduu") == 0) {
        Decode(socket, format, &words[0], &doubles[0], &doubles[1], &words[1], &words[2]);
      } else if (std::strcmp(format, "uuf") == 0) {
        Decode(socket, format, &words[0], &words[1], &single);
      } else {
        Decode(socket, format, &words[0]);
      }
      break;
    default:
      break;
  }
  return 0;
}
