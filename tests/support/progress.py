"""Progress lines for the long-running scripts (bench/run, tests/faults/check).

Each line is the seconds since the start and a text: one as each step
begins, and one that the step is still at it whenever `heartbeat` seconds
would otherwise pass without a line, whatever the step is doing (a build,
a callgrind run, a file being made).
"""
import threading
import time


class Progress:
    def __init__(self, stream, heartbeat):
        self._stream = stream
        self._heartbeat = heartbeat
        self._started = time.monotonic()
        self._doing = "starting"
        self._said = self._started
        self._lock = threading.Lock()
        threading.Thread(target=self._keep_saying, daemon=True).start()

    def elapsed(self):
        """Seconds since the start."""
        return time.monotonic() - self._started

    def say(self, text):
        """One line, now."""
        with self._lock:
            print(f"[{self.elapsed():5.0f} s] {text}", file=self._stream, flush=True)
            self._said = time.monotonic()

    def doing(self, what):
        """What the heartbeat names from now on, without a line of its own."""
        self._doing = what.strip()

    def step(self, text):
        """A step begins: its line, and the heartbeat names it."""
        self.doing(text)
        self.say(text)

    def _keep_saying(self):
        while True:
            # How often it looks whether a line is due, not a wait for a state.
            time.sleep(0.5)
            if time.monotonic() - self._said >= self._heartbeat - 1:
                self.say(f"{self._doing}: still at it")
