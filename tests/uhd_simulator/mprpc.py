"""A msgpack-rpc server for gevent, as much of the `mprpc` package as the simulated radio uses.

MPM's RPC server derives from `RPCServer`, registers its calls as attributes of itself, and hands
the instance to a gevent `StreamServer` as its handler: the server calls it with each accepted
connection's socket and address. Messages are msgpack arrays: a request `[0, id, method,
params]` is answered by `[1, id, error, result]` (error nil on success, else the exception's text),
a notification `[2, method, params]` has no answer. Requests on one connection are answered in
order. While a call runs, `client_host` and `client_port` name the connection it came on.
"""

import msgpack

REQUEST = 0
RESPONSE = 1
NOTIFY = 2

_READ_SIZE = 65536


class RPCError(Exception):
    """A malformed message or a call of a method the server does not have."""


class RPCServer:
    """Answers msgpack-rpc calls by calling the attribute of the same name."""

    def __init__(self, *args, **kwargs):
        # MPM calls this again to forget cached methods; there is no cache here, every call looks
        # its method up by name.
        self._pack_params = dict(kwargs.get('pack_params') or {})
        self._unpack_params = dict(kwargs.get('unpack_params') or {})
        if 'pack_encoding' in kwargs or 'unpack_encoding' in kwargs:
            raise TypeError("text encodings other than UTF-8 are not supported")
        self.client_host = None
        self.client_port = None

    def __call__(self, sock, address):
        host, port = address[0], address[1]
        packer = msgpack.Packer(**self._pack_params)
        unpacker = msgpack.Unpacker(**self._unpack_params)
        try:
            while True:
                data = sock.recv(_READ_SIZE)
                if not data:
                    return
                unpacker.feed(data)
                for message in unpacker:
                    reply = self._handle(message, host, port)
                    if reply is not None:
                        sock.sendall(packer.pack(reply))
        except (ConnectionError, OSError, RPCError):
            # a peer gone, or one that does not speak msgpack-rpc: drop the connection
            return
        finally:
            sock.close()

    def _handle(self, message, host, port):
        if not isinstance(message, (list, tuple)) or not message:
            raise RPCError("not a msgpack-rpc message: {!r}".format(message))
        kind = message[0]
        if kind == REQUEST and len(message) == 4:
            _, msg_id, method, params = message
            try:
                result = self._call(method, params, host, port)
            except Exception as ex:  # every failure goes back to the caller as its error
                return [RESPONSE, msg_id, "{}: {}".format(type(ex).__name__, ex), None]
            return [RESPONSE, msg_id, None, result]
        if kind == NOTIFY and len(message) == 3:
            _, method, params = message
            try:
                self._call(method, params, host, port)
            except Exception:  # a notification has nobody to tell
                pass
            return None
        raise RPCError("not a msgpack-rpc request or notification: {!r}".format(message))

    def _call(self, method, params, host, port):
        if isinstance(method, bytes):
            method = method.decode('utf-8')
        if not isinstance(method, str) or method.startswith('_'):
            raise RPCError("no such method: {!r}".format(method))
        function = getattr(self, method, None)
        if function is None or not callable(function):
            raise RPCError("no such method: {}".format(method))
        self.client_host = host
        self.client_port = port
        return function(*(params or ()))
