#pragma once
// Calls from one page are delivered in the order the page made them, whatever their sizes and
// wherever their bodies came from: each call takes its place when it arrives and is delivered
// once it and every call before it are ready (a large body may still be parsed on a worker).
// Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace ravlo::shell::window {

class CallOrder {
 public:
  using Delivery = std::function<void()>;

  /// How far ahead of the first undelivered call a place may be taken.
  static constexpr std::uint64_t max_ahead = 4096;
  /// Pages whose calls are ordered at once (the current document, and late calls of earlier ones).
  static constexpr std::size_t max_pages = 8;

  struct Page;
  /// A taken place; a plain value that may travel to a worker and back.
  struct Ticket {
    std::weak_ptr<Page> page;
    std::uint64_t position = 0;
  };

  /// Takes place `position` (from 1, each once) in the sequence of `page`; without a position, the
  /// next place after every one taken so far, so calls that name none keep their arrival order.
  Result<Ticket> take(const std::string& page, std::optional<std::uint64_t> position);

  /// The call at `ticket` is ready: `delivery` runs once every earlier place of its page has been
  /// delivered or given up (at once when none waits). A ticket whose page was forgotten is dropped.
  void ready(const Ticket& ticket, Delivery delivery);

  /// The call at `ticket` will not be delivered (its body failed, the page gave it up).
  void give_up(const Ticket& ticket) { ready(ticket, nullptr); }

  /// A new document: the pages so far are gone, and their calls still waiting are dropped.
  void forget_pages() { m_pages.clear(); }

  /// Places taken and not yet delivered, over all pages.
  std::size_t waiting() const;

 private:
  std::map<std::string, std::shared_ptr<Page>, std::less<>> m_pages;
};

/// Reads the order header "<page>/<position>": a page of 1 to 64 letters, digits, '-' or '_', and
/// a position from 1. An empty header gives an unnamed page without a position.
Result<std::pair<std::string, std::optional<std::uint64_t>>> parse_call_order(std::string_view header);

}  // namespace ravlo::shell::window
