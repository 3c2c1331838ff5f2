// The smallest screen the program's windows must fit, 1024x600, and the most of it that a
// window may take: the screen less the window manager's title bar and borders and a desktop
// panel.
#pragma once

namespace qorvtest {

constexpr int kSmallScreenWidth = 1024;
constexpr int kSmallScreenHeight = 600;
constexpr int kMaxWindowWidth = kSmallScreenWidth - 24;
constexpr int kMaxWindowHeight = kSmallScreenHeight - 80;

}  // namespace qorvtest
