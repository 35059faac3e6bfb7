#!/usr/bin/env python3
"""The harness's close box reaches the window every time it is used. A close
whose request the X server drops leaves a row waiting for a window that
never heard it; the rows retry, so a lossy close shows only as a rare
failure on a loaded machine. Here it is asked many times in a row on an
idle server, where a close that loses its request now and then cannot pass."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import varnel_testing as vt  # noqa: E402

from Xlib import X, display as xdisplay  # noqa: E402

ROUNDS = 40


def main():
    server, display = vt.start_xvfb("320x240x24")
    try:
        receiver = xdisplay.Display(display)
        window = receiver.screen().root.create_window(0, 0, 10, 10, 0, X.CopyFromParent)
        window.map()
        receiver.sync()
        protocols = receiver.intern_atom("WM_PROTOCOLS")
        delete = receiver.intern_atom("WM_DELETE_WINDOW")
        delivered = 0
        for _ in range(ROUNDS):
            vt.close_window_politely(display, window.id)
            receiver.sync()
            while receiver.pending_events():
                event = receiver.next_event()
                if event.type == X.ClientMessage and event.client_type == protocols and event.data[1][0] == delete:
                    delivered += 1
        if delivered != ROUNDS:
            sys.exit("close box: %d of %d WM_DELETE_WINDOW messages arrived" % (delivered, ROUNDS))
        print("close box: %d of %d arrived" % (delivered, ROUNDS))
    finally:
        vt.end_process(server)


if __name__ == "__main__":
    main()
