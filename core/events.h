// What the floors below the screens report upwards: typed events.
//
// gameplay/, online/ and meta/ never call the screens above them. They publish what happened
// (a run finished, a player signed in or out, a challenge was claimed, a purchase was made)
// and the screens of frontend/ subscribe:
//
//   core::Publish(core::SignedIn{});                                      // below
//   static const core::Subscription s = core::Subscribe<core::SignedIn>(  // above
//       [](const core::SignedIn&) { ... });
//
// A subscription lasts as long as its Subscription object; handlers run at once, inside
// Publish, in the order they subscribed. A handler may subscribe or unsubscribe: the change
// counts from the next Publish. Main thread only, as the rest of the game.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace core {

// --- the events -----------------------------------------------------------------------------

// A valid run ended and its results were added to the records (the game-over panel shows
// them next). Tournament runs included.
struct RunFinished {
  int score = 0;
  int hearts = 0;
  int leafs = 0;
  bool tournament = false;
  bool revived = false;
  int powerUpsUsed = 0;
};

// A player signed in, or finished registering (the user name is chosen): the records hold
// the account's progress.
struct SignedIn {};
// A new account was created and waits for its user name.
struct AccountCreated {};
// The player signed out; the records are a fresh guest's in the same language.
struct SignedOut {};

// A daily challenge's prize was paid out and its box has faded away.
struct ChallengeClaimed {
  int prize = 0;
};

// The shop took hearts for leafs or for a power-up's next level.
struct Purchase {
  enum class Kind { Leafs, Upgrade };
  Kind kind = Kind::Leafs;
  int price = 0;
};

// The tournament screen asks for a tournament run to start (the entry is counted already).
struct TournamentRunRequested {};
// The tournament screen's guest asks to register.
struct RegistrationRequested {};

// --- publishing and subscribing -------------------------------------------------------------

// Ends its subscription when destroyed (or when Cancel is called); movable, not copyable.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      Cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { Cancel(); }

  void Cancel() {
    if (cancel_) std::exchange(cancel_, nullptr)();
  }

 private:
  std::function<void()> cancel_;
};

namespace events_detail {

template <class Event>
struct Channel {
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<std::function<void(const Event&)>> handler;
  };
  std::vector<Entry> entries;
  std::uint64_t nextId = 1;

  static Channel& Get() {
    static Channel channel;
    return channel;
  }
};

}  // namespace events_detail

template <class Event>
[[nodiscard]] Subscription Subscribe(std::function<void(const Event&)> handler) {
  auto& channel = events_detail::Channel<Event>::Get();
  const std::uint64_t id = channel.nextId++;
  channel.entries.push_back({id, std::make_shared<std::function<void(const Event&)>>(std::move(handler))});
  return Subscription([id] {
    auto& entries = events_detail::Channel<Event>::Get().entries;
    std::erase_if(entries, [id](const auto& e) { return e.id == id; });
  });
}

template <class Event>
void Publish(const Event& event) {
  // A copy: a handler may change the list.
  std::vector<typename events_detail::Channel<Event>::Entry> now = events_detail::Channel<Event>::Get().entries;
  for (const auto& e : now) (*e.handler)(event);
}

}  // namespace core
