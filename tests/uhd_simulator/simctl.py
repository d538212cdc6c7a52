#!/usr/bin/python3
"""Starts, watches and stops the simulated E320 (daemon.py) for tests, all on 127.0.0.1.

    simctl.py start STATE_DIR   start the daemon unless it runs; wait until discovery answers
                                (fails after 30 s, or when the daemon ends first)
    simctl.py stop STATE_DIR    stop the daemon by its pid (SIGTERM, SIGKILL after 10 s)
    simctl.py begin STATE_DIR   before a test: restart the daemon if it died or its log shows a
                                traceback, empty the transmit sink (STATE_DIR/tx.sc16)
    simctl.py end STATE_DIR     after a test: if the daemon's log shows a traceback since `begin`,
                                print it and restart the daemon; fails when a thread of the
                                simulator died or the daemon ended (the test's results are suspect)

STATE_DIR holds the daemon's configuration, pid (daemon.pid), log (daemon.log, appended to, at
debug level: it names every tune and rate the radio was given), the offset in that log where the
current test began (log.mark) and the transmit sink. A traceback in the log is either a thread of the simulator that died (its CHDR
thread, after which no stream works although RPC and discovery still answer) or an RPC call that
failed in the simulator, which libuhd reports to its caller; after either the daemon is restarted,
so that the next test finds it fresh.
"""

import os
import signal
import socket
import subprocess
import sys
import time

LOOPBACK = '127.0.0.1'
DISCOVERY_PORT = 49600
START_TIMEOUT = 30.0
STOP_TIMEOUT = 10.0
TRACEBACK = 'Traceback (most recent call last)'
THREAD_DIED = 'orvane-uhd-sim: a thread died'

HERE = os.path.dirname(os.path.abspath(__file__))


class Failure(Exception):
    pass


def _path(state_dir, name):
    return os.path.join(state_dir, name)


def _read_pid(state_dir):
    try:
        with open(_path(state_dir, 'daemon.pid')) as pid_file:
            return int(pid_file.read().strip())
    except (OSError, ValueError):
        return None


def _alive(pid):
    if pid is None:
        return False
    try:
        # A daemon that ended but was not waited for is a zombie; it is not running.
        with open('/proc/{}/stat'.format(pid)) as stat:
            return stat.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except (OSError, IndexError):
        return False


def discovery_answers(timeout=0.2):
    """True when a radio answers MPM's discovery on 127.0.0.1."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(timeout)
        try:
            sock.sendto(b'MPM-DISC\0', (LOOPBACK, DISCOVERY_PORT))
            reply, _ = sock.recvfrom(9000)
        except OSError:
            return False
    return reply.startswith(b'USRP-MPM')


def _log_size(state_dir):
    try:
        return os.path.getsize(_path(state_dir, 'daemon.log'))
    except OSError:
        return 0


def _log_since(state_dir, offset):
    try:
        with open(_path(state_dir, 'daemon.log'), 'rb') as log:
            log.seek(offset)
            return log.read().decode('utf-8', 'replace')
    except OSError:
        return ''


def _mark(state_dir, offset):
    with open(_path(state_dir, 'log.mark'), 'w') as mark:
        mark.write(str(offset))


def _marked(state_dir):
    try:
        with open(_path(state_dir, 'log.mark')) as mark:
            return int(mark.read().strip())
    except (OSError, ValueError):
        return _log_size(state_dir)


def start(state_dir):
    os.makedirs(state_dir, exist_ok=True)
    if _alive(_read_pid(state_dir)):
        if discovery_answers(1.0):
            return
        stop(state_dir)
    if discovery_answers():
        raise Failure("another radio already answers discovery on {}:{}; stop it first"
                      .format(LOOPBACK, DISCOVERY_PORT))
    log_path = _path(state_dir, 'daemon.log')
    with open(log_path, 'ab') as log:
        offset = log.tell()
        log.write("--- simctl: starting the simulator at {}\n"
                  .format(time.strftime('%H:%M:%S')).encode())
        log.flush()
        daemon = subprocess.Popen(
            [sys.executable, os.path.join(HERE, 'daemon.py'), state_dir, '--log-level', 'debug'],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True,
            cwd=state_dir)
    with open(_path(state_dir, 'daemon.pid'), 'w') as pid_file:
        pid_file.write(str(daemon.pid))
    started = time.monotonic()
    while not discovery_answers():
        if daemon.poll() is not None:
            raise Failure("the simulator ended with status {} before discovery answered:\n{}"
                          .format(daemon.returncode, _log_since(state_dir, offset)))
        if time.monotonic() - started > START_TIMEOUT:
            stop(state_dir)
            raise Failure("discovery did not answer within {:.0f} s:\n{}"
                          .format(START_TIMEOUT, _log_since(state_dir, offset)))
        time.sleep(0.05)
    _mark(state_dir, _log_size(state_dir))


def stop(state_dir):
    pid = _read_pid(state_dir)
    if _alive(pid):
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + STOP_TIMEOUT
        while _alive(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        if _alive(pid):
            # Its whole session: the daemon and the simulator's processes it started.
            os.killpg(pid, signal.SIGKILL)
            while _alive(pid):
                time.sleep(0.05)
    try:
        os.remove(_path(state_dir, 'daemon.pid'))
    except OSError:
        pass


def _restart(state_dir):
    stop(state_dir)
    start(state_dir)


def begin(state_dir):
    offset = _marked(state_dir)
    if not _alive(_read_pid(state_dir)) or TRACEBACK in _log_since(state_dir, offset):
        _restart(state_dir)
    # The sink appends: emptied here, it holds what this test transmits.
    open(_path(state_dir, 'tx.sc16'), 'wb').close()
    _mark(state_dir, _log_size(state_dir))


def end(state_dir):
    offset = _marked(state_dir)
    text = _log_since(state_dir, offset)
    alive = _alive(_read_pid(state_dir))
    if alive and TRACEBACK not in text:
        return 0
    died = not alive or THREAD_DIED in text
    lines = text.splitlines()
    first = next((i for i, line in enumerate(lines) if TRACEBACK in line or THREAD_DIED in line),
                 0)
    sys.stderr.write("simctl: {}; the simulator's log from there:\n{}\n".format(
        "the simulator ended" if not alive else
        "a thread of the simulator died" if died else
        "an RPC call failed in the simulator", '\n'.join(lines[max(0, first - 2):])))
    _restart(state_dir)
    sys.stderr.write("simctl: the simulator was restarted\n")
    return 1 if died else 0


def main(argv):
    if len(argv) != 3 or argv[1] not in ('start', 'stop', 'begin', 'end'):
        sys.stderr.write(__doc__)
        return 2
    state_dir = os.path.abspath(argv[2])
    try:
        if argv[1] == 'start':
            start(state_dir)
        elif argv[1] == 'stop':
            stop(state_dir)
        elif argv[1] == 'begin':
            begin(state_dir)
        else:
            return end(state_dir)
    except Failure as failure:
        sys.stderr.write("simctl: {}\n".format(failure))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
