"""The simulated radio's sample source and sink, loaded by its configuration's `import_path`.

`CountingSource` sends a count: sample k of a receive stream is the 32-bit word k, I its low
16 bits and Q its high 16 bits (two's complement int16 each), so a test can tell a lost, repeated
or reordered sample anywhere in a stream. Every stream starts at 0. The simulator asks for a number
of bytes per packet; the count is cut into whatever it asks and carries on in the next packet, so
no sample is split or lost even when a request is not a whole number of samples.

`FlushingSink` appends the payload of every packet received to a file and flushes it at once, so
that what a client sent is in the file as soon as the simulator has it (the stock sink buffers and
loses its tail). The harness empties the file before each test.
"""

import struct

from usrp_mpm.simulator.sample_source import SampleSink, SampleSource

BYTES_PER_SAMPLE = 4


def count_bytes(first, count):
    """Samples first .. first + count - 1 of the count, as they go over the wire (sc16)."""
    values = []
    for k in range(first, first + count):
        values.append(_int16(k & 0xFFFF))
        values.append(_int16((k >> 16) & 0xFFFF))
    return struct.pack('<{}h'.format(len(values)), *values)


def _int16(value):
    return value - 0x10000 if value >= 0x8000 else value


class CountingSource(SampleSource):
    """The count, from 0, for one receive stream."""

    def __init__(self, **_):
        self._next = 0
        self._pending = b''

    def fill_packet(self, packet, payload_size):
        payload_size = int(payload_size)
        while len(self._pending) < payload_size:
            samples = max(1, (payload_size - len(self._pending) + BYTES_PER_SAMPLE - 1)
                          // BYTES_PER_SAMPLE)
            self._pending += count_bytes(self._next, samples)
            self._next += samples
        payload, self._pending = self._pending[:payload_size], self._pending[payload_size:]
        packet.set_payload_bytes(payload)
        return packet

    def close(self):
        pass


class FlushingSink(SampleSink):
    """Appends what every transmit stream carries to `write_file`."""

    def __init__(self, write_file, **_):
        self._file = open(write_file, 'ab', buffering=0)

    def accept_packet(self, packet):
        payload = bytes(packet.get_payload_bytes())
        view = memoryview(payload)
        while view:
            written = self._file.write(view)
            view = view[written:]

    def close(self):
        self._file.close()
