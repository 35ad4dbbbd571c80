"""Measures korvoc against the programs that users would pick instead. Run it with scripts/bench.

Only ratios from one run mean anything: times differ from machine to machine and from hour to hour.
"""

import argparse
import contextlib
import hashlib
import json
import os
import re
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

import libtorrent as lt
from harness import KORVOC, Cost, Workbench, processor_time, write_random
from support.data import KIB, MIB, CertificateAuthority
from support.process import free_port
from support.servers import Nginx, ScriptedServer
from support.torrents import Tracker, peer_options

GIB = 1024 * MIB
CURL = ["curl", "--silent", "--fail"]
LIBTORRENT = [sys.executable, Path(__file__).with_name("libtorrent_peer.py").resolve()]
BENCHMARKS = {}


def benchmark(function):
    BENCHMARKS[function.__name__.replace("_", "-")] = function
    return function


def judge(value, limit, unit):
    return f"{value:.2f}{unit} (at most {limit}{'' if value <= limit else ': MISSED'})"


def report_comparison(work, peer, ours, theirs, wall_limit, processor_limit=None, memory_limit=None):
    print(work)
    for name, cost in (("korvoc", ours), (peer, theirs)):
        times = f"{cost.wall:8.3f} s wall {cost.processor:8.3f} s processor"
        print(f"  {name:11}{times} {cost.memory:7.1f} MiB")
    verdicts = ["wall " + judge(ours.wall / theirs.wall, wall_limit, " x")]
    if processor_limit:
        ratio = ours.processor / theirs.processor
        verdicts.append("processor " + judge(ratio, processor_limit, " x"))
    if memory_limit:
        verdicts.append("memory " + judge(ours.memory, memory_limit, " MiB"))
    print("  " + ", ".join(verdicts))


def report_growth(bench, what, count, prepare):
    """prepare(n) returns a function that measures n units of work."""
    counts = bench.scaled(count), 10 * bench.scaled(count)
    small, large = bench.in_turns(*map(prepare, counts))
    print(f"{counts[0]} to {counts[1]} {what}")
    ratio = judge(large.processor / small.processor, 12, " x")
    print(f"  processor {small.processor:.3f} s to {large.processor:.3f} s, {ratio}")


# Downloads from a web server


def serve_files(bench, count, size, directives="", **nginx_args):
    """Returns a folder of `count` files and their URLs."""
    directory = Path(tempfile.mkdtemp(dir=bench.dir))
    nginx = Nginx(bench.spawn, directory, "access_log off; sendfile on;" + directives, **nginx_args)
    for i in range(count):
        write_random(nginx.root / f"file{i}", size)
    return nginx.root, [nginx.url(f"file{i}") for i in range(count)]


def write_lines(path, lines):
    path.write_text("".join(f"{line}\n" for line in lines))
    return path


def race(bench, files, ours, theirs, repeat=1):
    return bench.in_turns(
        lambda: bench.fetch(files, *KORVOC, *ours), lambda: bench.fetch(files, *theirs), repeat=repeat
    )


@benchmark
def http(bench):
    files, urls = serve_files(bench, 1, bench.scaled(GIB))
    costs = race(bench, files, urls, [*CURL, "-O", *urls])
    report_comparison("1 GiB over HTTP, one connection", "curl", *costs, 1.15, memory_limit=16)


@benchmark
def https(bench):
    authority = CertificateAuthority(bench.dir / "authority")
    files, urls = serve_files(bench, 1, bench.scaled(GIB), tls=authority.issue("server"))
    ours = [f"--ca-certificate={authority.certificate}", *urls]
    costs = race(bench, files, ours, [*CURL, "--cacert", authority.certificate, "-O", *urls])
    report_comparison("1 GiB over HTTPS", "curl", *costs, 1.15)


@benchmark
def split(bench):
    files, urls = serve_files(bench, 1, bench.scaled(128 * MIB), "limit_rate 2m;")
    costs = race(bench, files, ["-x16", "-s16", "-k1M", *urls], ["axel", "-q", "-n16", *urls])
    work = "128 MiB at 2 MiB/s a connection, 16 connections"
    report_comparison(work, "axel", *costs, 1.1, memory_limit=40)


@benchmark
def many_files(bench):
    files, urls = serve_files(bench, bench.scaled(2000), 4 * KIB)
    ours = ["-i", write_lines(bench.dir / "input", urls)]
    config = write_lines(bench.dir / "curl.conf", (f"url={url}" for url in urls))
    costs = race(bench, files, ours, [*CURL, "--remote-name-all", "-K", config], repeat=3)
    report_comparison("2,000 files of 4 KiB", "curl", *costs, 1.5)


@benchmark
def small_file(bench):
    files, urls = serve_files(bench, 1, 4 * KIB)
    costs = race(bench, files, urls, [*CURL, "-O", *urls], repeat=10)
    report_comparison("One file of 4 KiB, start to exit", "curl", *costs, 1.5)


@benchmark
def verify(bench):
    files, urls = serve_files(bench, 1, bench.scaled(GIB))
    with open(files / "file0", "rb") as file:
        digest = hashlib.file_digest(file, "sha256").hexdigest()
    costs = bench.in_turns(
        lambda: bench.measure(*KORVOC, "-d", files, "-V", f"--checksum=sha-256={digest}", *urls),
        lambda: bench.measure("openssl", "dgst", "-sha256", files / "file0"),
    )
    report_comparison("Verifying 1 GiB by SHA-256", "openssl", *costs, 1.5)


@benchmark
def queue_growth(bench):
    def prepare(count):
        files, urls = serve_files(bench, count, 4 * KIB)
        input_file = write_lines(bench.dir / f"input{count}", urls)
        return lambda: bench.fetch(files, *KORVOC, "-i", input_file)

    report_growth(bench, "queued downloads", 2000, prepare)


# Torrents


class Swarm:
    """A torrent of random files, and a tracker that names one seeder at a time."""

    def __init__(self, bench, file_count, file_size, piece_length):
        self._bench = bench
        self.files = Path(tempfile.mkdtemp(dir=bench.dir))
        for i in range(file_count):
            write_random(self.files / "payload" / f"file{i}", file_size)
        serve = lambda handler: bench.enter_context(contextlib.closing(ScriptedServer(handler)))
        self._tracker = Tracker(serve, introduce=False, interval=1800)

        layout = lt.file_storage()
        lt.add_files(layout, str(self.files / "payload"))
        creator = lt.create_torrent(layout, piece_length, lt.create_torrent.v1_only)
        creator.add_tracker(self._tracker.url)
        lt.set_piece_hashes(creator, str(self.files))
        self._torrent = self.files.with_suffix(".torrent")
        self._torrent.write_bytes(lt.bencode(creator.generate()))

    def seed_with_libtorrent(self):
        address = "127.0.0.1", free_port()
        process = self._bench.spawn(*LIBTORRENT, "seed", self._torrent, self.files, *map(str, address))
        process.wait_for_output("complete", timeout=120)
        return process, address

    def seed_with_korvoc(self):
        address = "127.0.0.1", free_port()
        options = "-d", self.files, "-V", "--seed-ratio=0", *peer_options(address[1])
        process = self._bench.spawn(*KORVOC, *options, self._torrent)
        process.wait_for_port(address[1])
        return process, address

    def leech_with_libtorrent(self, seeder):
        return self._leech(seeder, *LIBTORRENT, "leech", self._torrent, ".", "127.0.0.2", "0")

    def leech_with_korvoc(self, seeder):
        return self._leech(seeder, *KORVOC, "--seed-time=0", *peer_options(), self._torrent)

    def _leech(self, seeder, *command):
        self._tracker.peers[:] = [seeder[1]]
        return self._bench.fetch(self.files, *command)


@benchmark
def leech(bench):
    swarm = Swarm(bench, 1, bench.scaled(GIB), MIB)
    seeder = swarm.seed_with_libtorrent()
    costs = bench.in_turns(
        lambda: swarm.leech_with_korvoc(seeder), lambda: swarm.leech_with_libtorrent(seeder)
    )
    work = "A 1 GiB torrent from one libtorrent seeder, start to exit"
    report_comparison(work, "libtorrent", *costs, 1.25, processor_limit=0.5, memory_limit=40)


@benchmark
def seed(bench):
    swarm = Swarm(bench, 1, bench.scaled(GIB), MIB)

    def serve_one_leecher(seeder):
        before = processor_time(seeder[0])
        wall = swarm.leech_with_libtorrent(seeder).wall
        return Cost(wall, processor_time(seeder[0]) - before, seeder[0].peak_memory / MIB)

    ours, theirs = swarm.seed_with_korvoc(), swarm.seed_with_libtorrent()
    costs = bench.in_turns(lambda: serve_one_leecher(ours), lambda: serve_one_leecher(theirs))
    report_comparison("Seeding that torrent to libtorrent", "libtorrent", *costs, 1.25)


def prepare_leecher(swarm):
    seeder = swarm.seed_with_libtorrent()
    return lambda: swarm.leech_with_korvoc(seeder)


@benchmark
def piece_growth(bench):
    prepare = lambda count: prepare_leecher(Swarm(bench, 1, count * 16 * KIB, 16 * KIB))
    report_growth(bench, "pieces of 16 KiB", 10_000, prepare)


@benchmark
def file_growth(bench):
    prepare = lambda count: prepare_leecher(Swarm(bench, count, 20 * KIB, 64 * KIB))
    report_growth(bench, "files in a torrent", 1000, prepare)


# Sessions that keep running


def start_session(bench, *args):
    port = free_port()
    process = bench.spawn(*KORVOC, "--enable-rpc", f"--rpc-listen-port={port}", *args)
    process.wait_for_port(port)
    return process, f"http://127.0.0.1:{port}/jsonrpc"


@benchmark
def listing_growth(bench):
    def prepare(count):
        urls = (f"http://127.0.0.1:1/file{i}" for i in range(count))
        process, url = start_session(bench, "--pause", "-i", write_lines(bench.dir / "input", urls))
        call = {"jsonrpc": "2.0", "id": 1, "method": "korvo.tellWaiting", "params": [0, count]}

        def list_all():
            before = processor_time(process)
            for _ in range(5):
                with urllib.request.urlopen(url, json.dumps(call).encode()) as reply:
                    assert len(json.load(reply)["result"]) == count
            return Cost(0, (processor_time(process) - before) / 5, 0)

        return list_all

    report_growth(bench, "downloads in a remote listing", 1000, prepare)


@benchmark
def idle(bench):
    def wake_ups(process):
        status = Path(f"/proc/{process.pid}/status").read_text()
        return int(re.search(r"^voluntary_ctxt_switches:\s*(\d+)", status, re.M)[1])

    processes = {
        "session": start_session(bench)[0],
        "seeder": Swarm(bench, 1, MIB, 16 * KIB).seed_with_korvoc()[0],
    }
    time.sleep(bench.scaled(2))
    before = {name: wake_ups(process) for name, process in processes.items()}
    seconds = bench.scaled(10)
    time.sleep(seconds)
    for name, process in processes.items():
        rate = (wake_ups(process) - before[name]) / seconds
        print(f"An idle {name} wakes {rate:.1f} times a second")


def main():
    parser = argparse.ArgumentParser(prog="scripts/bench", description=__doc__)
    parser.add_argument("names", nargs="*", metavar="NAME", help=f"of: {' '.join(BENCHMARKS)}")
    parser.add_argument("--scale", type=float, default=1, help="multiplies every size and count")
    parser.add_argument("--rounds", type=int, default=5, help="how many runs each median takes")
    parser.add_argument("--dir", default="/dev/shm", help="a memory file system with 4 GiB free")
    args = parser.parse_args()
    if unknown := set(args.names) - set(BENCHMARKS):
        parser.error(f"no such benchmark: {' '.join(unknown)}")

    if args.scale != 1:
        print(f"Sizes and counts are {args.scale} times those named, so the limits do not apply.")
    with tempfile.TemporaryDirectory(prefix="korvo-bench-", dir=args.dir) as scratch:
        for name in [name for name in os.environ if re.search("^XDG_|_proxy$", name, re.I)]:
            del os.environ[name]
        os.environ["HOME"] = scratch
        for name in args.names or BENCHMARKS:
            with Workbench(Path(scratch, name), args.scale, args.rounds) as bench:
                BENCHMARKS[name](bench)
            sys.stdout.flush()


if __name__ == "__main__":
    main()
