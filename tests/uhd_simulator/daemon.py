#!/usr/bin/python3
"""The simulated E320 of Debian's python3-uhd (`usrp_mpm` built for the simulator), run on loopback.

Debian packages the simulator without its daemon script; this is that script, for tests: it writes
the simulator's configuration into STATE_DIR (the E320 preset, `CountingSource` for receive,
`FlushingSink` appending to STATE_DIR/tx.sc16 for transmit, both from samples.py), makes the shared
state, starts the RPC process and then the discovery process, and waits. SIGTERM or SIGINT stops
both processes and ends it; both also end when this process dies. The log goes to standard error.

Before anything of the simulator runs, `adjust()` changes it at run time where it does not work on
this system or would leave loopback: every socket it binds is bound to 127.0.0.1, streaming is
offered on `lo` alone, and seven faults are worked around (each said where it is done).

    daemon.py STATE_DIR [--serial SERIAL] [--log-level LEVEL]
"""

import argparse
import ctypes
import os
import queue
import signal
import socket
import sys
import threading
import time
import traceback
import types

LOOPBACK = '127.0.0.1'
RPC_PORT = 49601
# The master clock rates of the E320's AD9361, as libuhd gives them for the simulated E320.
AD9361_CLOCK_RANGE = (220e3, 61.44e6)
# Written by the thread hook: a line the harness finds in the log when a thread of the simulator
# died (its CHDR thread, most of all: the radio then stops streaming while RPC still answers).
THREAD_DIED = 'orvane-uhd-sim: a thread died'

HERE = os.path.dirname(os.path.abspath(__file__))


def _loopback(address):
    if isinstance(address, tuple) and len(address) >= 2 and address[0] in ('', '0.0.0.0'):
        return (LOOPBACK,) + tuple(address[1:])
    return address


def adjust(log_level):
    """Changes the packaged simulator where it cannot run here as it is, or would leave loopback;
    its log at `log_level` (trace, debug, info, warning, error)."""
    # 3. The simulator's C++ helper module is not packaged; it is imported on the way to the sim's
    #    peripherals, which never call it. A stand-in that fails any use with ImportError.
    periphs = types.ModuleType('usrp_mpm.libpyusrp_periphs')

    def _missing(name):
        raise ImportError("usrp_mpm.libpyusrp_periphs is not available (asked for {})"
                          .format(name))
    periphs.__getattr__ = _missing
    sys.modules['usrp_mpm.libpyusrp_periphs'] = periphs

    # mprpc.py lies beside this file, which is on sys.path as the script's folder.
    import usrp_mpm
    usrp_mpm.libpyusrp_periphs = periphs
    from usrp_mpm import prefs
    prefs.get_prefs().set('mpm', 'log_level', log_level)
    from usrp_mpm import rpc_server, discovery  # noqa: F401 (rpc_server applies gevent's patches)
    from usrp_mpm.periph_manager import base, sim
    from usrp_mpm.simulator import chdr_stream, sim_dboard, stream_endpoint_node
    import pyroute2

    # 1. Every address on loopback. Discovery and CHDR bind 0.0.0.0 through the socket module
    #    (gevent's socket class once rpc_server has patched it); RPC through gevent's StreamServer.
    plain_socket = socket.socket

    class LoopbackSocket(plain_socket):
        def bind(self, address):
            return super().bind(_loopback(address))
    socket.socket = LoopbackSocket

    class LoopbackStreamServer(rpc_server.StreamServer):
        def __init__(self, listener, *args, **kwargs):
            super().__init__(_loopback(listener), *args, **kwargs)
    rpc_server.StreamServer = LoopbackStreamServer

    # 2. Streaming links: the simulator offers every interface of the host; `lo` alone.
    def xport_init(self, log, args, eth_dispatcher_cls):
        self.iface_config = {'lo': {'label': 'lo', 'type': 'forward'}}
        sim.XportMgrUDP.__init__(self, log, args, eth_dispatcher_cls)
    sim.SimXportMgrUDP.__init__ = xport_init

    # 4. pyroute2 0.7 takes link indices as separate arguments; MPM passes a list of them.
    get_links = pyroute2.IPRoute.get_links

    def get_links_flat(self, *argv, **kwargs):
        if len(argv) == 1 and isinstance(argv[0], (list, tuple)):
            argv = tuple(argv[0])
        return get_links(self, *argv, **kwargs)
    pyroute2.IPRoute.get_links = get_links_flat

    # 5. None in the device info (e.g. `mender_artifact`) reaches libuhd as msgpack nil, and its
    #    probe fails with std::bad_cast: leave such keys out.
    get_device_info = base.PeriphManagerBase.get_device_info

    def get_device_info_without_none(self):
        return {key: value for key, value in get_device_info(self).items() if value is not None}
    get_device_info_without_none._norpc = True
    base.PeriphManagerBase.get_device_info = get_device_info_without_none

    # 6. A flow-control status for a receive stream that has ended has no stream to go to (and
    #    killed the CHDR thread on None): drop it.
    handle_strs = stream_endpoint_node.StreamEndpointNode._handle_strs_packet

    def handle_strs_of_live_streams(self, packet, **kwargs):
        if packet.get_header().dst_epid not in self.strs_handlers and self.output_stream is None:
            return None
        return handle_strs(self, packet, **kwargs)
    stream_endpoint_node.StreamEndpointNode._handle_strs_packet = handle_strs_of_live_streams

    # 7. A receive stream reads its queue of flow-control updates only when short of credit, so a
    #    long stream fills it and put_nowait raised queue.Full in the CHDR thread. The counts are
    #    cumulative: keeping the newest updates loses nothing.
    def queue_newest(self, packet):
        while True:
            try:
                self.strs_queue.put_nowait(packet)
                return
            except queue.Full:
                try:
                    self.strs_queue.get_nowait()
                except queue.Empty:
                    pass
    chdr_stream.ChdrOutputStream.queue_packet = queue_newest

    # 8. The simulated radio keeps its master clock at 122.88 MHz whatever it is told: a
    #    master_clock_rate device argument failed at make ("Master clock rate mismatch"), and a
    #    rate set later was taken but not reported. It also took any rate, outside the range of
    #    0.22 to 61.44 MHz that libuhd advertises for it. As an E320's AD9361: the device
    #    argument sets the clock at init, a rate is held to that range, and the daughterboard and
    #    the clocks report the rate it runs at.
    set_clock_rate = sim_dboard.SimulatedCatalinaDboard.set_catalina_clock_rate

    def set_and_keep_clock_rate(self, rate):
        rate = min(max(float(rate), AD9361_CLOCK_RANGE[0]), AD9361_CLOCK_RANGE[1])
        self.master_clock_rate = float(set_clock_rate(self, rate))
        return self.master_clock_rate
    sim_dboard.SimulatedCatalinaDboard.set_catalina_clock_rate = set_and_keep_clock_rate

    init = sim.sim.init

    def init_with_clock_rate(self, args):
        if args.get('master_clock_rate'):
            for dboard in self.dboards:
                dboard.set_catalina_clock_rate(float(args['master_clock_rate']))
        return init(self, args)
    sim.sim.init = init_with_clock_rate

    get_clocks = sim.sim.get_clocks

    def clocks_at_their_rate(self):
        clocks = get_clocks(self)
        for clock in clocks:
            if clock['name'] == 'radio_clk' and self.dboards:
                clock['freq'] = str(self.dboards[0].get_master_clock_rate())
        return clocks
    sim.sim.get_clocks = clocks_at_their_rate

    # 9. A receive stream of a set number of samples ends by itself but stays the endpoint's
    #    stream, so the next stream command failed ("Output Stream already running") and killed
    #    the CHDR thread; a stop of a stream that had ended did the same on None. A stream that
    #    has ended makes room for the next, and stopping it again does nothing.
    begin_output = stream_endpoint_node.StreamEndpointNode.begin_output
    end_output = stream_endpoint_node.StreamEndpointNode.end_output

    def begin_output_after_ended(self, stream_spec):
        if self.output_stream is not None and not self.output_stream.thread.is_alive():
            self.output_stream = None
        return begin_output(self, stream_spec)

    def end_output_once(self):
        if self.output_stream is not None:
            end_output(self)
    stream_endpoint_node.StreamEndpointNode.begin_output = begin_output_after_ended
    stream_endpoint_node.StreamEndpointNode.end_output = end_output_once

    # A thread that dies says so in a line of its own, before its traceback.
    def thread_died(hook_args):
        if issubclass(hook_args.exc_type, SystemExit):
            return  # as threading's own hook: a thread that ends the process on purpose
        sys.stderr.write("{} ({}):\n".format(
            THREAD_DIED, hook_args.thread.name if hook_args.thread else '?'))
        traceback.print_exception(hook_args.exc_type, hook_args.exc_value,
                                  hook_args.exc_traceback, file=sys.stderr)
        sys.stderr.flush()
    threading.excepthook = thread_died


def write_config(state_dir, serial):
    path = os.path.join(state_dir, 'sim.ini')
    samples = os.path.join(HERE, 'samples.py')
    with open(path, 'w') as config:
        config.write("[hardware]\npreset = E320\nserial_num = {}\n\n".format(serial))
        config.write("[sample.source]\nclass = CountingSource\nimport_path = {}\n\n"
                     .format(samples))
        config.write("[sample.sink]\nclass = FlushingSink\nimport_path = {}\nwrite_file = {}\n"
                     .format(samples, os.path.join(state_dir, 'tx.sc16')))
    return path


def _die_with_parent():
    # PR_SET_PDEATHSIG: a child process of the daemon ends when the daemon does.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM, 0, 0, 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('state_dir')
    parser.add_argument('--serial', default='ORV3200')
    parser.add_argument('--log-level', default='info')
    options = parser.parse_args()
    state_dir = os.path.abspath(options.state_dir)
    config = write_config(state_dir, options.serial)
    open(os.path.join(state_dir, 'tx.sc16'), 'ab').close()

    adjust(options.log_level)
    from usrp_mpm import mpmtypes, spawn_rpc_process, spawn_discovery_process
    from usrp_mpm.mpmlog import get_main_logger
    log = get_main_logger(use_console=True, use_journal=False, console_color=False)
    os.register_at_fork(after_in_child=_die_with_parent)

    shared_state = mpmtypes.SharedState()
    # The RPC module hands its first two parameters on swapped: the port goes first.
    rpc = spawn_rpc_process(RPC_PORT, shared_state, {'config': config})
    started = time.monotonic()
    while not shared_state.system_ready.value:
        if not rpc.is_alive():
            log.error("the RPC process ended before it was ready")
            return 1
        if time.monotonic() - started > 30:
            log.error("the RPC process was not ready within 30 s")
            rpc.terminate()
            return 1
        time.sleep(0.02)
    discovery = spawn_discovery_process(shared_state, LOOPBACK)
    processes = [rpc, discovery]

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    while not stop.is_set() and all(p.is_alive() for p in processes):
        stop.wait(0.2)
    status = 0 if stop.is_set() else 1
    if not stop.is_set():
        log.error("a simulator process ended by itself")
    for process in processes:
        if process.is_alive():
            process.terminate()
    for process in processes:
        process.join(5)
        if process.is_alive():
            process.kill()
            process.join()
    return status


if __name__ == '__main__':
    sys.exit(main())
