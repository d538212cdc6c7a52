#!/usr/bin/python3
"""The harness itself, through the real libuhd (python3-uhd's binding), on a running simulator.

    selftest.py STATE_DIR

Checks that the simulator listens on 127.0.0.1 only; that discovery finds it; that a receive
stream of 102400 samples holds the counting source intact; that a master clock of 32 MHz is taken;
and that 30720 samples sent land in order in the sink, followed by nothing but zeros. Runs between
`simctl.py begin` and `end`, as a test does; exit status 0 when everything held.
"""

import os
import struct
import sys

import simctl

PORTS = {'udp': (simctl.DISCOVERY_PORT, 49153), 'tcp': (49601,)}
LOOPBACK_HEX = '0100007F'  # 127.0.0.1 as /proc/net lists it


def listening_addresses():
    """(protocol, port) -> local addresses of the sockets bound to the simulator's ports."""
    found = {}
    for protocol, ports in PORTS.items():
        with open('/proc/net/' + protocol) as table:
            next(table)
            for line in table:
                local = line.split()[1]
                address, port = local.split(':')
                if int(port, 16) in ports:
                    found.setdefault((protocol, int(port, 16)), set()).add(address)
    return found


def counter_fault(data, count):
    values = struct.unpack('<{}h'.format(len(data) // 2), data)
    words = [(values[2 * k] & 0xFFFF) | (values[2 * k + 1] & 0xFFFF) << 16
             for k in range(len(values) // 2)]
    if len(words) != count:
        return '{} samples, not {}'.format(len(words), count)
    for k, word in enumerate(words):
        if word != k:
            return 'sample {} is count {}'.format(k, word)
    return None


def main(state_dir):
    import numpy as np
    import uhd

    faults = []
    addresses = listening_addresses()
    for protocol, ports in PORTS.items():
        for port in ports:
            bound = addresses.get((protocol, port))
            if bound != {LOOPBACK_HEX}:
                faults.append('{} port {} bound to {}, not 127.0.0.1 alone'
                              .format(protocol, port, bound))

    found = uhd.find('addr=127.0.0.1')
    if len(found) != 1 or found[0].to_dict().get('product') != 'e320':
        faults.append('discovery found {}'.format([a.to_string() for a in found]))

    usrp = uhd.usrp.MultiUSRP('addr=127.0.0.1,master_clock_rate=32e6')
    if usrp.get_master_clock_rate() != 32e6:
        faults.append('master clock {} Hz, not 32 MHz'.format(usrp.get_master_clock_rate()))
    usrp.set_rx_rate(1e6)
    usrp.set_rx_freq(uhd.types.TuneRequest(100e6))
    streamer = usrp.get_rx_stream(uhd.usrp.StreamArgs('sc16', 'sc16'))
    command = uhd.types.StreamCMD(uhd.types.StreamMode.num_done)
    command.num_samps = 102400
    command.stream_now = True
    streamer.issue_stream_cmd(command)
    buffer = np.zeros((1, 102400), dtype=np.uint32)  # one sc16 sample per 32-bit word
    metadata = uhd.types.RXMetadata()
    received = 0
    while received < 102400:
        n = streamer.recv(buffer[:, received:], metadata, 5.0)
        if metadata.error_code != uhd.types.RXMetadataErrorCode.none or n == 0:
            faults.append('receive: {} after {} samples'.format(metadata.strerror(), received))
            break
        received += n
    fault = counter_fault(buffer[0, :received].tobytes(), 102400)
    if fault:
        faults.append('receive: ' + fault)
    del streamer

    usrp.set_tx_rate(1e6)
    usrp.set_tx_freq(uhd.types.TuneRequest(100e6))
    streamer = usrp.get_tx_stream(uhd.usrp.StreamArgs('sc16', 'sc16'))
    ramp = np.array([[(n & 0xFFFF) | ((-n) & 0xFFFF) << 16 for n in range(30720)]],
                    dtype=np.uint32)
    metadata = uhd.types.TXMetadata()
    metadata.start_of_burst = True
    sent = streamer.send(ramp, metadata, 5.0)
    metadata.start_of_burst = False
    metadata.end_of_burst = True
    streamer.send(np.zeros((1, 0), dtype=np.uint32), metadata, 5.0)
    del streamer
    del usrp
    if sent != 30720:
        faults.append('transmit: sent {} of 30720 samples'.format(sent))
    sink = os.path.join(state_dir, 'tx.sc16')
    import time
    deadline = time.monotonic() + 10
    while os.path.getsize(sink) < 30720 * 4 and time.monotonic() < deadline:
        time.sleep(0.02)
    time.sleep(0.1)
    with open(sink, 'rb') as landed:
        data = landed.read()
    expected = ramp.tobytes()
    if data[:len(expected)] != expected or data[len(expected):].strip(b'\0'):
        faults.append('transmit: the sink holds {} bytes, not the {} sent and zeros'
                      .format(len(data), len(expected)))

    for fault in faults:
        sys.stderr.write('selftest: {}\n'.format(fault))
    return 1 if faults else 0


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    state = os.path.abspath(sys.argv[1])
    simctl.begin(state)
    status = main(state)
    sys.exit(max(status, simctl.end(state)))
