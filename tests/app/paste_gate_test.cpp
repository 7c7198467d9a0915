// The quit and the paste: a quit asked for while a text is being pasted runs
// once the paste has ended, and no paste begins after a quit.
#include "app/paste_gate.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace sorrelvane {
namespace {

struct GateFixture {
  std::vector<std::function<void()>> sent_to_ui_thread;
  int quits = 0;
  PasteGate gate{[this](std::function<void()> action) { sent_to_ui_thread.push_back(std::move(action)); }};
  std::function<void()> quit = [this] { ++quits; };
};

Delivered pasted() { return {Result<void>(), PasteShortcut::ControlV}; }

TEST(PasteGate, AQuitWithNoPasteRunsAtOnce) {
  GateFixture f;
  f.gate.quit_after_paste(f.quit);
  EXPECT_EQ(f.quits, 1);
  EXPECT_TRUE(f.sent_to_ui_thread.empty());
}

TEST(PasteGate, AQuitDuringAPasteRunsOnTheUiThreadOnceThePasteHasEnded) {
  GateFixture f;
  const Delivered delivered = f.gate.paste([&] {
    f.gate.quit_after_paste(f.quit);
    EXPECT_EQ(f.quits, 0) << "quit in the middle of the paste";
    return pasted();
  });
  EXPECT_TRUE(delivered.pasted.ok());
  ASSERT_EQ(f.sent_to_ui_thread.size(), 1u);
  f.sent_to_ui_thread.front()();
  EXPECT_EQ(f.quits, 1);
}

TEST(PasteGate, NoPasteBeginsOnceTheQuitHasBegun) {
  GateFixture f;
  f.gate.quit_after_paste(f.quit);
  bool delivered = false;
  const Delivered refused = f.gate.paste([&] {
    delivered = true;
    return pasted();
  });
  EXPECT_FALSE(delivered);
  ASSERT_FALSE(refused.pasted.ok());
  EXPECT_EQ(refused.pasted.error().message, "paste: Sorrelvane is quitting");
}

}  // namespace
}  // namespace sorrelvane
