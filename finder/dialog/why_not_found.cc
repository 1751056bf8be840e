// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "finder/dialog/why_not_found.h"

#include "app/host_network.h"

namespace orvalis {

// Runs one search explanation at a time on a worker thread. Start launches it; the worker emits
// Explained, whose queued connection brings the lines back to this object's thread, where running_
// is cleared before Finished goes out, so a receiver may call Start again.
WhyNotFound::WhyNotFound(client::UnitApi& api, QObject* parent) : QObject(parent), api_(api) {
  connect(
      this, &WhyNotFound::Explained, this,
      [this](const QStringList& lines) {
        running_ = false;
        emit Finished(lines);
      },
      Qt::QueuedConnection);
}

WhyNotFound::~WhyNotFound() {
  // A report posted meanwhile goes with this object, unread.
  if (thread_.joinable()) thread_.join();
}

bool WhyNotFound::Start(ExplainedSearch search, std::vector<std::string> expected) {
  if (running_) return false;
  // The previous worker has posted its report but is still joinable, and assigning over a joinable
  // std::thread would end the program.
  if (thread_.joinable()) thread_.join();
  running_ = true;
  thread_ = std::thread([this, search = std::move(search), expected = std::move(expected)] {
    SystemHostNetwork host;
    QStringList lines;
    for (const std::string& line :
         ReportLines(SearchExplainer(api_, host).Explain(search, expected))) {
      lines.push_back(QString::fromStdString(line));
    }
    emit Explained(lines);
  });
  return true;
}

}  // namespace orvalis
