"""A clipboard manager as desktops run one: it owns CLIPBOARD_MANAGER and,
when an application that quits asks it to (SAVE_TARGETS, which GTK sends as
its main loop ends), keeps that application's clipboard text and serves it
from then on. Plain text only; a thread of its own on its own X connection."""

import threading
import time

from Xlib import X, Xatom, display
from Xlib.protocol import event


class ClipboardManager:
    def __init__(self):
        self.display = display.Display()
        self.window = self.display.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        atom = lambda name: self.display.intern_atom(name)  # noqa: E731
        self.manager, self.save_targets = atom("CLIPBOARD_MANAGER"), atom("SAVE_TARGETS")
        self.clipboard, self.utf8, self.targets = atom("CLIPBOARD"), atom("UTF8_STRING"), atom("TARGETS")
        self.fetched = atom("SORRELVANE_TEST_SAVED")
        self.saved = None
        self.window.set_selection_owner(self.manager, X.CurrentTime)
        self.display.flush()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def close(self):
        self.stopping.set()
        self.thread.join()
        self.display.close()

    def _next_event(self):
        while not self.stopping.is_set():
            if self.display.pending_events():
                return self.display.next_event()
            time.sleep(0.005)
        return None

    def _serve(self):
        while (request := self._next_event()) is not None:
            if request.type != X.SelectionRequest:
                continue
            if request.selection == self.manager and request.target == self.save_targets:
                self.saved = self._fetch_clipboard()
                if self.saved is not None:
                    self.window.set_selection_owner(self.clipboard, X.CurrentTime)
                self._answer(request, request.property if self.saved is not None else X.NONE)
            elif request.selection == self.clipboard and self.saved is not None:
                self._answer(request, self._serve_text(request))
            else:
                self._answer(request, X.NONE)

    def _fetch_clipboard(self):
        self.window.convert_selection(self.clipboard, self.utf8, self.fetched, X.CurrentTime)
        self.display.flush()
        while (notify := self._next_event()) is not None:
            if notify.type == X.SelectionNotify:
                if notify.property == X.NONE:
                    return None
                value = self.window.get_full_property(self.fetched, X.AnyPropertyType)
                return value.value.decode() if value else None
        return None

    def _serve_text(self, request):
        if request.target == self.targets:
            request.requestor.change_property(request.property, Xatom.ATOM, 32, [self.targets, self.utf8])
        elif request.target in (self.utf8, Xatom.STRING):
            request.requestor.change_property(request.property, request.target, 8, self.saved.encode())
        else:
            return X.NONE
        return request.property

    def _answer(self, request, property_atom):
        notify = event.SelectionNotify(time=request.time, requestor=request.requestor, selection=request.selection,
                                       target=request.target, property=property_atom)
        request.requestor.send_event(notify)
        self.display.flush()
