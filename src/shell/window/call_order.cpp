#include "shell/window/call_order.hpp"

#include <fmt/format.h>

#include <charconv>

#include "shell/utf8.hpp"

namespace ravlo::shell::window {

struct CallOrder::Page {
  struct Place {
    bool ready = false;
    Delivery delivery;
  };
  std::uint64_t next = 1;                 // the first place not yet delivered
  std::map<std::uint64_t, Place> places;  // taken, not yet delivered
  bool pumping = false;
};

Result<CallOrder::Ticket> CallOrder::take(const std::string& page_name, std::optional<std::uint64_t> position) {
  auto found = m_pages.find(page_name);
  if (found == m_pages.end()) {
    if (m_pages.size() >= max_pages) return make_error("call refused: too many pages are calling at once");
    found = m_pages.emplace(page_name, std::make_shared<Page>()).first;
  }
  Page& page = *found->second;
  std::uint64_t at = position.value_or(page.places.empty() ? page.next : page.places.rbegin()->first + 1);
  if (at < page.next || page.places.contains(at))
    return make_error(fmt::format("call refused: its place {} in the page's order is already taken", at));
  if (at - page.next >= max_ahead)
    return make_error(fmt::format("call refused: its place {} is too far ahead of the page's calls", at));
  page.places.emplace(at, Page::Place{});
  return Ticket{found->second, at};
}

void CallOrder::ready(const Ticket& ticket, Delivery delivery) {
  auto page = ticket.page.lock();
  if (!page) return;
  auto place = page->places.find(ticket.position);
  if (place == page->places.end() || place->second.ready) return;
  place->second.ready = true;
  place->second.delivery = std::move(delivery);
  // A delivery that makes another place ready leaves the running loop to deliver it.
  if (page->pumping) return;
  page->pumping = true;
  for (auto first = page->places.begin();
       first != page->places.end() && first->first == page->next && first->second.ready; first = page->places.begin()) {
    Delivery run = std::move(first->second.delivery);
    page->places.erase(first);
    ++page->next;
    if (run) run();
  }
  page->pumping = false;
}

std::size_t CallOrder::waiting() const {
  std::size_t count = 0;
  for (const auto& [_, page] : m_pages) count += page->places.size();
  return count;
}

Result<std::pair<std::string, std::optional<std::uint64_t>>> parse_call_order(std::string_view header) {
  if (header.empty()) return std::pair<std::string, std::optional<std::uint64_t>>{};
  auto refuse = [&] {
    return make_error(fmt::format("call refused: invalid call order \"{}\"", utf8::lossy(header.substr(0, 80))));
  };
  auto slash = header.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash > 64) return refuse();
  auto page = header.substr(0, slash);
  for (char c : page) {
    bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    if (!word) return refuse();
  }
  auto digits = header.substr(slash + 1);
  std::uint64_t position = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), position);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || position == 0) return refuse();
  return std::pair<std::string, std::optional<std::uint64_t>>{std::string(page), position};
}

}  // namespace ravlo::shell::window
