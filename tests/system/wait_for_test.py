#!/usr/bin/env python3
"""The system tests' wait (device.wait_for) on a clock of the test's own:
no device is started. A look at the panels can take longer than the whole
wait on a loaded machine, and the answer must then come from a look begun
once the bound has passed, not from the one begun as the wait started."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import device  # noqa: E402


class FakeClock:
    """monotonic() and sleep() for device.wait_for: time moves only when
    the test or a sleep moves it."""

    def __init__(self):
        self.now = 100.0

    def monotonic(self):
        return self.now

    def sleep(self, seconds):
        self.now += seconds


class EndedProcess:
    def poll(self):
        return 0


class WaitFor(unittest.TestCase):
    def setUp(self):
        self.clock = FakeClock()
        real = device.time
        device.time = self.clock
        self.addCleanup(setattr, device, "time", real)

    def run_wait(self, costs, answers, seconds=10.0, process=None):
        """Waits on a check whose n-th look takes costs[n] seconds and gives
        answers[n] (the last of each for every look after them); returns
        the result and the times the looks began, from the wait's start."""
        began = []
        start = self.clock.now

        def check():
            n = len(began)
            began.append(self.clock.now - start)
            self.clock.now += costs[min(n, len(costs) - 1)]
            return answers[min(n, len(answers) - 1)]

        return device.wait_for(check, seconds, process, step=0.2), began

    def test_the_answer_comes_from_a_look_begun_past_the_bound(self):
        cases = [
            # (what, look costs, answers, result, looks begun at)
            ("a first look longer than the bound, the panels right meanwhile",
             [15.0, 0.1], [False, "shown"], "shown", [0.0, 15.2]),
            ("a look begun inside the bound and ended past it",
             [4.0], [False, False, False, "shown"], "shown", [0.0, 4.2, 8.4, 12.6]),
            ("an answer before the bound ends the wait at once", [0.1], [False, "shown"], "shown", [0.0, 0.3]),
        ]
        for what, costs, answers, result, looks in cases:
            with self.subTest(what):
                got, began = self.run_wait(costs, answers)
                self.assertEqual(got, result)
                self.assertEqual([round(t, 3) for t in began], looks)

    def test_no_answer_after_a_look_begun_past_the_bound(self):
        got, began = self.run_wait([3.0], [None])
        self.assertIsNone(got)
        # Looks at 0, 3.2, 6.4 and 9.6 begin inside the bound; the one at
        # 12.8 is the first past it, and the last.
        self.assertEqual([round(t, 3) for t in began], [0.0, 3.2, 6.4, 9.6, 12.8])

    def test_an_ended_process_ends_the_wait_after_its_look(self):
        got, began = self.run_wait([0.1], [False], process=EndedProcess())
        self.assertIsNone(got)
        self.assertEqual(len(began), 1)


if __name__ == "__main__":
    unittest.main()
