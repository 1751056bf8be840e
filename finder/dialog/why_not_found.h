// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// "Why not found?": the explanation of the finder's last search
// (app/search_explainer.h), run on a thread of its own so that the
// dialog's event loop never waits for its pings and probes, its report
// handed back as lines on the GUI thread.
//
// Thread safety: Start, running and the destructor belong to the GUI
// thread; Finished is emitted there.
#ifndef FINDER_DIALOG_WHY_NOT_FOUND_H_
#define FINDER_DIALOG_WHY_NOT_FOUND_H_

#include <QObject>
#include <QStringList>
#include <string>
#include <thread>
#include <vector>

#include "app/search_explainer.h"
#include "client/unit_api.h"

namespace orvalis {

class WhyNotFound : public QObject {
  Q_OBJECT

 public:
  explicit WhyNotFound(client::UnitApi& api, QObject* parent = nullptr);
  // Waits for an explanation under way: it ends within kExplainBoundMs.
  ~WhyNotFound() override;
  WhyNotFound(const WhyNotFound&) = delete;
  WhyNotFound& operator=(const WhyNotFound&) = delete;

  bool running() const { return running_; }
  // Starts explaining `search`, with the addresses the user expected;
  // false (and nothing started) while an explanation runs.
  bool Start(ExplainedSearch search, std::vector<std::string> expected);

 signals:
  void Finished(const QStringList& lines);
  // From the explaining thread; queued to the GUI thread, where it ends
  // the run and emits Finished.
  void Explained(const QStringList& lines);

 private:
  client::UnitApi& api_;
  std::thread thread_;
  bool running_ = false;
};

}  // namespace orvalis

#endif  // FINDER_DIALOG_WHY_NOT_FOUND_H_
