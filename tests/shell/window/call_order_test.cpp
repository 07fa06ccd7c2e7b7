// The order in which a page's calls are delivered, whatever order they become ready in.
#include "shell/window/call_order.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using ravlo::shell::window::CallOrder;
using ravlo::shell::window::parse_call_order;

// One step of a case: "take a p 3" (call a takes place 3 of page p; "-" for no place), "ready a",
// "give a" (gives it up), "forget" (a new document). A take that must fail ends in " !".
struct Case {
  const char* name;
  std::vector<std::string> steps;
  std::string delivered;  // call names in delivery order
};

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

TEST(CallOrder, DeliversInThePagesOrderWhateverOrderCallsBecomeReady) {
  const Case cases[] = {
      {"ready in order", {"take a p 1", "ready a", "take b p 2", "ready b"}, "ab"},
      // A large call parsed on a worker is overtaken by nothing.
      {"later call ready first", {"take a p 1", "take b p 2", "ready b", "take c p 3", "ready c", "ready a"}, "abc"},
      // Requests can arrive out of order: the place decides, not the arrival.
      {"arrives out of order", {"take b p 2", "ready b", "take a p 1", "ready a"}, "ab"},
      {"reversed", {"take c p 3", "take b p 2", "take a p 1", "ready c", "ready b", "ready a"}, "abc"},
      {"gap waits", {"take a p 1", "ready a", "take c p 3", "ready c"}, "a"},
      {"given up lets the rest go", {"take a p 1", "take b p 2", "ready b", "give a"}, "b"},
      {"pages are apart", {"take a p 1", "take x q 1", "ready x", "take b p 2", "ready b", "ready a"}, "xab"},
      // Calls that name no place keep their arrival order.
      {"no place: arrival order", {"take a - -", "take b - -", "ready b", "ready a"}, "ab"},
      {"place taken twice", {"take a p 1", "take b p 1 !", "ready a"}, "a"},
      {"place already delivered", {"take a p 1", "ready a", "take b p 1 !"}, "a"},
      {"too far ahead", {"take a p 4097 !", "take b p 4096", "ready b"}, ""},
      {"ready twice runs once", {"take a p 1", "ready a", "ready a"}, "a"},
      // A new document drops what the old one left waiting; its late calls cannot hold the new one.
      {"forget drops waiting",
       {"take a p 1", "take b p 2", "ready b", "forget", "ready a", "take c q 1", "ready c"},
       "c"},
      {"late call after forget", {"take a p 1", "forget", "take b q 1", "ready a", "ready b"}, "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallOrder order;
    std::map<std::string, CallOrder::Ticket> tickets;
    std::string delivered;
    for (const auto& step : c.steps) {
      auto w = words(step);
      if (w[0] == "take") {
        std::optional<std::uint64_t> position;
        if (w[3] != "-") position = std::stoull(w[3]);
        auto ticket = order.take(w[2] == "-" ? "" : w[2], position);
        bool must_fail = w.size() > 4;
        EXPECT_EQ(ticket.has_value(), !must_fail) << step;
        if (ticket) {
          tickets[w[1]] = *ticket;
        } else {
          EXPECT_TRUE(ticket.error().starts_with("call refused: ")) << ticket.error();
        }
      } else if (w[0] == "ready") {
        order.ready(tickets.at(w[1]), [&delivered, name = w[1]] { delivered += name; });
      } else if (w[0] == "give") {
        order.give_up(tickets.at(w[1]));
      } else {
        order.forget_pages();
      }
    }
    EXPECT_EQ(delivered, c.delivered);
  }
}

TEST(CallOrder, ADeliveryThatReadiesTheNextCallDeliversItInTurn) {
  CallOrder order;
  auto a = *order.take("p", 1);
  auto b = *order.take("p", 2);
  auto c = *order.take("p", 3);
  std::string delivered;
  order.ready(c, [&] { delivered += 'c'; });
  order.ready(a, [&] {
    delivered += 'a';
    order.ready(b, [&] { delivered += 'b'; });
  });
  EXPECT_EQ(delivered, "abc");
  EXPECT_EQ(order.waiting(), 0u);
}

TEST(CallOrder, TheOrderHeaderIsReadStrictly) {
  struct Header {
    std::string text;
    bool ok;
    std::string page;
    std::optional<std::uint64_t> position;
  };
  const Header headers[] = {
      {"", true, "", std::nullopt},
      {"3f9a_b-C/1", true, "3f9a_b-C", 1},
      {"p/18446744073709551615", true, "p", 18446744073709551615ull},
      {"p/0", false},
      {"p/", false},
      {"/5", false},
      {"p5", false},
      {"p/5x", false},
      {"p/-5", false},
      {"p/+5", false},
      {"p/18446744073709551616", false},
      {"a b/5", false},
      {"p/5/6", false},
      {std::string(65, 'p') + "/1", false},
      {"p\xff/1", false},
  };
  for (const auto& h : headers) {
    SCOPED_TRACE(h.text);
    auto parsed = parse_call_order(h.text);
    ASSERT_EQ(parsed.has_value(), h.ok);
    if (!h.ok) {
      EXPECT_TRUE(parsed.error().starts_with("call refused: invalid call order \"")) << parsed.error();
      continue;
    }
    EXPECT_EQ(parsed->first, h.page);
    EXPECT_EQ(parsed->second, h.position);
  }
}

}  // namespace
