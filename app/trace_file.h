// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// --trace FILE: the library's call trace written to a file (or stderr) for
// as long as a subcommand runs.
#ifndef APP_TRACE_FILE_H_
#define APP_TRACE_FILE_H_

#include <string>

namespace orvalis {

// Holds the trace on from Start until it is destroyed, which turns it off
// and then closes the file.
class TraceFile {
 public:
  TraceFile() = default;
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Creates or truncates `path` (mode 0644; "-" is stderr) and turns the
  // trace on with the library's descriptor writer. On failure says why in
  // `error` and leaves the trace off.
  bool Start(const std::string& path, std::string* error);

 private:
  int fd_ = -1;
  bool owned_ = false;  // closed at the end: not stderr
};

}  // namespace orvalis

#endif  // APP_TRACE_FILE_H_
