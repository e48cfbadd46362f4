#!/usr/bin/env python3
"""The far end of a COM port for the Windows tests under Wine: a pseudo-terminal whose path is
linked at LINK (Wine maps the link as a COM port).

  pty_peer.py echo LINK     sends back every byte it receives
  pty_peer.py hangup LINK   hangs the line up after the first byte, then offers a new line
Ends on SIGTERM.
"""
import os
import select
import signal
import sys
import time
import tty


def offer(link):
    master, slave = os.openpty()
    # Raw until the program under test sets the line; the slave stays open here so that the
    # master never reads the end of a line no one has opened yet.
    tty.setraw(slave)
    temporary = link + ".new"
    if os.path.lexists(temporary):
        os.unlink(temporary)
    os.symlink(os.ttyname(slave), temporary)
    os.replace(temporary, link)
    return master, slave


def main(mode, link):
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    master, slave = offer(link)
    try:
        while True:
            select.select([master], [], [])
            data = os.read(master, 4096)
            if mode == "echo":
                os.write(master, data)
                continue
            os.close(master)
            os.close(slave)
            time.sleep(0.5)
            master, slave = offer(link)
    finally:
        if os.path.lexists(link):
            os.unlink(link)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("echo", "hangup"):
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
