// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "sim/announce/announcer.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace sim::announce {
namespace {

constexpr size_t kMaxLabel = 63;
// Renames tried after name collisions before a record is given up.
constexpr int kMaxRenames = 10;

// The daemon multicasts on every network it sits on. Announcing is allowed
// only where that cannot be the machine's own network: in a namespace that
// holds nothing but the lab's interfaces (lo and the bridge br0, which has
// no way out), and through a system bus other than the machine's own,
// whose daemon would announce on the real network.
bool InPrivateNetwork(std::string* why) {
  struct if_nameindex* interfaces = if_nameindex();
  if (interfaces == nullptr) {
    *why = "cannot list this network's interfaces";
    return false;
  }
  std::string foreign;
  for (const struct if_nameindex* i = interfaces; i->if_index != 0; ++i) {
    const std::string name = i->if_name;
    if (name != "lo" && name != "br0") foreign += (foreign.empty() ? "" : ", ") + name;
  }
  if_freenameindex(interfaces);
  if (!foreign.empty()) {
    *why = "this network has interfaces beyond a private lab's (" + foreign +
           "): announce only inside scripts/lab run --dns-sd";
    return false;
  }
  // Nothing in the simulator sets the environment, so reading it is safe here.
  const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");  // NOLINT(concurrency-mt-unsafe)
  const std::string address = bus == nullptr ? "" : bus;
  if (address.empty() || address.find("/run/dbus/system_bus_socket") != std::string::npos) {
    *why = "the machine's own system bus is in use, not a private one";
    return false;
  }
  return true;
}

}  // namespace

std::vector<ServiceRecord> ServiceRecords(const std::vector<UnitConfig>& units,
                                          const std::vector<UnitEndpoints>& endpoints) {
  std::vector<ServiceRecord> records;
  for (size_t i = 0; i < units.size() && i < endpoints.size(); ++i) {
    const Identity& id = units[i].identity;
    ServiceRecord record;
    record.instance = (id.model + " " + id.serial).substr(0, kMaxLabel);
    record.host_name = id.hostname + ".local";
    record.address = endpoints[i].address;
    record.port = endpoints[i].session_port;
    record.txt = {"txtvers=1", "Manufacturer=" + id.manufacturer, "Model=" + id.model,
                  "SerialNumber=" + id.serial, "FirmwareVersion=" + id.firmware};
    records.push_back(std::move(record));
  }
  return records;
}

struct Announcer::Impl {
  // One record's entry group. The Avahi callbacks run on the poll's thread
  // with the poll's lock held; `state` is also read by waiting threads and
  // is guarded by the mutex.
  struct Entry {
    Impl* owner = nullptr;
    ServiceRecord record;
    AvahiEntryGroup* group = nullptr;
    enum class State { kPending, kEstablished, kFailed } state = State::kPending;
    int renames = 0;
  };

  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  std::vector<std::unique_ptr<Entry>> entries;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::string failure;  // guarded by mutex

  ~Impl() {
    // Stopping the poll first means no callback runs while the client and
    // its groups are freed.
    if (poll != nullptr) avahi_threaded_poll_stop(poll);
    if (client != nullptr) avahi_client_free(client);
    if (poll != nullptr) avahi_threaded_poll_free(poll);
  }

  void SetState(Entry& entry, Entry::State state, const std::string& why = {}) {
    {
      std::lock_guard lock(mutex);
      entry.state = state;
      if (!why.empty()) failure = why;
    }
    changed.notify_all();
  }

  void Fail(const std::string& why) {
    {
      std::lock_guard lock(mutex);
      failure = why;
      for (auto& entry : entries) {
        if (entry->state == Entry::State::kPending) entry->state = Entry::State::kFailed;
      }
    }
    changed.notify_all();
  }

  // Adds the address and the service of one record and commits them.
  void Publish(AvahiClient* c, Entry& entry) {
    if (entry.group == nullptr) {
      entry.group = avahi_entry_group_new(c, &Impl::OnGroup, &entry);
      if (entry.group == nullptr) {
        SetState(entry, Entry::State::kFailed, avahi_strerror(avahi_client_errno(c)));
        return;
      }
    }
    const ServiceRecord& r = entry.record;
    AvahiAddress address{};
    AvahiStringList* txt = nullptr;
    for (auto it = r.txt.rbegin(); it != r.txt.rend(); ++it) {
      txt = avahi_string_list_add(txt, it->c_str());
    }
    int error = avahi_address_parse(r.address.c_str(), AVAHI_PROTO_INET, &address) == nullptr
                    ? AVAHI_ERR_INVALID_ADDRESS
                    : AVAHI_OK;
    if (error == AVAHI_OK) {
      // No reverse (PTR) record: the daemon already publishes one for every
      // address of its interfaces, the units' addresses among them, and a
      // second would collide, as with avahi-publish-address -R.
      error =
          avahi_entry_group_add_address(entry.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                        AVAHI_PUBLISH_NO_REVERSE, r.host_name.c_str(), &address);
    }
    if (error == AVAHI_OK) {
      error = avahi_entry_group_add_service_strlst(
          entry.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0), r.instance.c_str(),
          kLxiServiceType, nullptr, r.host_name.c_str(), r.port, txt);
    }
    avahi_string_list_free(txt);
    if (error == AVAHI_OK) error = avahi_entry_group_commit(entry.group);
    if (error != AVAHI_OK) {
      SetState(entry, Entry::State::kFailed, r.instance + ": " + avahi_strerror(error));
    }
  }

  static void OnGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
    auto& entry = *static_cast<Entry*>(data);
    Impl& self = *entry.owner;
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        self.SetState(entry, Entry::State::kEstablished);
        break;
      case AVAHI_ENTRY_GROUP_COLLISION: {
        // Another host owns the name: take the next alternative and try
        // again, as avahi-publish-service does.
        if (++entry.renames > kMaxRenames) {
          self.SetState(entry, Entry::State::kFailed, entry.record.instance + ": name collision");
          break;
        }
        char* next = avahi_alternative_service_name(entry.record.instance.c_str());
        entry.record.instance = next;
        avahi_free(next);
        avahi_entry_group_reset(group);
        self.Publish(avahi_entry_group_get_client(group), entry);
        break;
      }
      case AVAHI_ENTRY_GROUP_FAILURE:
        self.SetState(entry, Entry::State::kFailed,
                      entry.record.instance + ": " +
                          avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }

  static void OnClient(AvahiClient* c, AvahiClientState state, void* data) {
    Impl& self = *static_cast<Impl*>(data);
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        for (auto& entry : self.entries) {
          if (entry->group == nullptr) self.Publish(c, *entry);
        }
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The daemon's own host name is being (re)registered: withdraw and
        // publish again once it runs.
        for (auto& entry : self.entries) {
          if (entry->group == nullptr) continue;
          avahi_entry_group_free(entry->group);
          entry->group = nullptr;
        }
        break;
      case AVAHI_CLIENT_FAILURE:
        self.Fail(std::string("the avahi-daemon connection failed: ") +
                  avahi_strerror(avahi_client_errno(c)));
        break;
      case AVAHI_CLIENT_CONNECTING:
        break;
    }
  }
};

Announcer::Announcer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Announcer::~Announcer() = default;

std::unique_ptr<Announcer> Announcer::Start(std::vector<ServiceRecord> records,
                                            std::string* error) {
  if (!InPrivateNetwork(error)) return nullptr;
  auto impl = std::make_unique<Impl>();
  for (ServiceRecord& record : records) {
    auto entry = std::make_unique<Impl::Entry>();
    entry->owner = impl.get();
    entry->record = std::move(record);
    impl->entries.push_back(std::move(entry));
  }
  impl->poll = avahi_threaded_poll_new();
  if (impl->poll == nullptr) {
    *error = "cannot make the Avahi event loop";
    return nullptr;
  }
  int code = AVAHI_OK;
  // Without AVAHI_CLIENT_NO_FAIL the client fails at once when no daemon
  // is reachable, which is what the caller needs to hear.
  impl->client = avahi_client_new(avahi_threaded_poll_get(impl->poll), AvahiClientFlags(0),
                                  &Impl::OnClient, impl.get(), &code);
  if (impl->client == nullptr) {
    *error = std::string("no avahi-daemon reachable: ") + avahi_strerror(code);
    return nullptr;
  }
  if (avahi_threaded_poll_start(impl->poll) != 0) {
    *error = "cannot start the Avahi event loop";
    return nullptr;
  }
  return std::unique_ptr<Announcer>(new Announcer(std::move(impl)));
}

size_t Announcer::WaitEstablished(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  size_t established = 0;
  impl_->changed.wait_for(lock, timeout, [&] {
    established = 0;
    bool settled = true;
    for (const auto& entry : impl_->entries) {
      if (entry->state == Impl::Entry::State::kEstablished) ++established;
      if (entry->state == Impl::Entry::State::kPending) settled = false;
    }
    return settled;
  });
  return established;
}

std::string Announcer::failure() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->failure;
}

std::unique_ptr<Announcer> AnnounceUnits(const std::vector<UnitConfig>& units,
                                         const std::vector<UnitEndpoints>& endpoints,
                                         std::chrono::milliseconds settle) {
  std::string error;
  std::vector<ServiceRecord> records = ServiceRecords(units, endpoints);
  const size_t wanted = records.size();
  std::unique_ptr<Announcer> announcer = Announcer::Start(std::move(records), &error);
  if (announcer == nullptr) {
    (void)std::fprintf(stderr, "unitsim: --announce: %s; serving without DNS-SD announcements\n",
                       error.c_str());
    return nullptr;
  }
  const size_t established = announcer->WaitEstablished(settle);
  if (const std::string failure = announcer->failure(); !failure.empty()) {
    (void)std::fprintf(stderr, "unitsim: --announce: %s\n", failure.c_str());
  }
  (void)std::printf("unitsim announced: %zu of %zu %s services\n", established, wanted,
                    kLxiServiceType);
  (void)std::fflush(stdout);
  return announcer;
}

}  // namespace sim::announce
