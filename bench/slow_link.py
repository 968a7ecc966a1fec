#!/usr/bin/env python3
"""slow_link: an X connection through a TCP proxy that delays each direction.

  slow_link.py --listen DISPLAYNUM --server DISPLAYNUM --delay-ms D --log FILE

Clients connect to 127.0.0.1:6000+LISTEN (DISPLAY=127.0.0.1:LISTEN); every
chunk is handed on D ms after it arrived, in order, to the server's Unix
socket (or back). One log line per chunk handed on:
  <monotonic seconds> <c|s> <bytes> <replies>
c is client to server, s server to client; replies counts the replies and
errors in a server chunk (events do not count), so that a reader of the log
can count the waits for the server: a run of replies after requests.
"""
import argparse
import asyncio
import struct
import time


class ServerStream:
    """Splits the server's byte stream into messages to count replies."""

    def __init__(self):
        self.buffer = b""
        self.setup_done = False

    def feed(self, data):
        self.buffer += data
        replies = 0
        while True:
            if not self.setup_done:
                if len(self.buffer) < 8:
                    break
                extra = struct.unpack_from("<H", self.buffer, 6)[0] * 4
                if len(self.buffer) < 8 + extra:
                    break
                self.buffer = self.buffer[8 + extra:]
                self.setup_done = True
                replies += 1  # the set-up is a wait too
                continue
            if len(self.buffer) < 32:
                break
            kind = self.buffer[0]
            size = 32
            if kind == 1:  # a reply: 32 bytes and its extra length
                size += struct.unpack_from("<I", self.buffer, 4)[0] * 4
            elif kind & 0x7F == 35:  # GenericEvent
                size += struct.unpack_from("<I", self.buffer, 4)[0] * 4
            if len(self.buffer) < size:
                break
            if kind in (0, 1):
                replies += 1
            self.buffer = self.buffer[size:]
        return replies


async def pump(reader, writer, delay, direction, log, stream=None):
    queue = asyncio.Queue()

    async def hand_on():
        while True:
            due, data, replies = await queue.get()
            if data is None:
                writer.close()
                return
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
            log.write(f"{time.monotonic():.6f} {direction} {len(data)} {replies}\n")
            log.flush()

    task = asyncio.create_task(hand_on())
    while True:
        data = await reader.read(65536)
        if not data:
            await queue.put((0, None, 0))
            break
        replies = stream.feed(data) if stream else 0
        await queue.put((time.monotonic() + delay, data, replies))
    await task


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", type=int, required=True)
    parser.add_argument("--server", type=int, required=True)
    parser.add_argument("--delay-ms", type=float, default=0.0)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    delay = args.delay_ms / 1000.0
    log = open(args.log, "a", buffering=1)

    async def serve(client_reader, client_writer):
        server_reader, server_writer = await asyncio.open_unix_connection(
            f"/tmp/.X11-unix/X{args.server}")
        await asyncio.gather(
            pump(client_reader, server_writer, delay, "c", log),
            pump(server_reader, client_writer, delay, "s", log, ServerStream()),
            return_exceptions=True)

    server = await asyncio.start_server(serve, "127.0.0.1", 6000 + args.listen)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
