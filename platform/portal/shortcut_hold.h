// The one sign a program on the portal keyboard has of the user's hand on the
// dictation shortcut: the portal shows a client no other device's keys, but
// its Activated and Deactivated say when the chord went down and when a key
// of it came up. The paste keyboard reads it before each press, so that its
// Ctrl+V does not meet the user's Alt (Ctrl+Alt+V pastes nothing).
#pragma once

namespace sorrelvane::portal {

// The shortcut's edges as the portal sends them; any thread.
void note_shortcut_edge(bool activated);

// Whether a hand may still be on the shortcut: from Activated until a moment
// after Deactivated (KDE sends it when the first key comes up, and the hand
// leaves the chord's other keys just after). Any thread.
bool shortcut_may_be_held();

// The session that sent the edges is gone: no release will follow.
void forget_shortcut_edges();

}  // namespace sorrelvane::portal
