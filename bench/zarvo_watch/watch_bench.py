"""zarvo watch: how long after a write is started its line appears, with 1
and with 1,000 definitions below the watched key, in a local hive and (when
the test server is configured, ZARVO_TEST_PG_*) in a mounted subtree written
by one machine and watched from another. Prints the median of each and the
ratio of 1,000 definitions to the 1-definition floor of the same run: a
wake-up re-reads the keys whose last write time moved, so the ratio stays
small while the listing, not every value, is walked again.

usage: watch_bench.py BUILD_DIR     (or build/bin/zarvo_watch_bench)
"""
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

CHANGES = 7
KEY = "Software\\Fleet\\Conexiones"


def definitions_file(path, count):
    with open(path, "w", encoding="utf-8") as f:
        f.write("Windows Registry Editor Version 5.00\n\n")
        for i in range(count):
            f.write(f"[HKEY_CURRENT_USER\\{KEY}\\{{{i:08d}-0000-0000-0000-000000000000}}]\n"
                    f"\"Creada por\"=\"bench\"\n\"Descripci\u00f3n\"=\"definition {i}\"\n"
                    f"\"ConnectionString\"=\"{'x' * 200}\"\n\n")


def psql(server, sql):
    subprocess.run(["psql", "-q", "-v", "ON_ERROR_STOP=1", "-c", sql,
                    f"host={server['HOST']} port={server['PORT']} user={server['USER']} dbname={server['DB']}"],
                   check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, PGPASSWORD=server["PASSWORD"], PGOPTIONS="-c client_min_messages=warning"))


class Scenario:
    """One registry (local, or a mount seen by two machines) holding `count` definitions."""

    def __init__(self, bin_dir, count, server=None):
        self.bin_dir = bin_dir
        self.dir = tempfile.mkdtemp(prefix="zarvo-watch-bench-")
        self.server = server
        self.schema = None
        writer = os.path.join(self.dir, "writer")
        os.mkdir(writer)
        self.writer_env = dict(os.environ, ZARVO_REGISTRY_DIR=writer)
        self.watcher_env = dict(self.writer_env)
        if server:
            self.schema = f"zt_watch_bench_{os.getpid()}_{count}"
            psql(server, f"CREATE SCHEMA {self.schema}")
            pgpass = os.path.join(self.dir, "pgpass")
            with open(pgpass, "w") as f:
                f.write(f"{server['HOST']}:{server['PORT']}:*:{server['USER']}:{server['PASSWORD']}\n")
            os.chmod(pgpass, 0o600)
            table = os.path.join(self.dir, "registry-mounts.conf")
            with open(table, "w") as f:
                f.write(f"HKCU\\Software\\Fleet = host={server['HOST']} port={server['PORT']} user={server['USER']} "
                        f"dbname={server['DB']} options='-c search_path={self.schema}'\n")
            self.writer_env.update(PGPASSFILE=pgpass, ZARVO_REGISTRY_MOUNTS=table)
            watcher = os.path.join(self.dir, "watcher")
            os.mkdir(watcher)
            self.watcher_env = dict(self.writer_env, ZARVO_REGISTRY_DIR=watcher)
        definitions = os.path.join(self.dir, "definitions.reg")
        definitions_file(definitions, count)
        try:
            self.reg("import", definitions)
        except RuntimeError:
            self.close()
            raise

    def reg(self, *args):
        done = subprocess.run([os.path.join(self.bin_dir, "reg"), *args], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, env=self.writer_env)
        if done.returncode != 0:
            raise RuntimeError(done.stderr.strip())

    def latencies(self):
        watch = subprocess.Popen([os.path.join(self.bin_dir, "zarvo"), "watch", "--key", KEY],
                                 stdout=subprocess.PIPE, env=self.watcher_env)
        try:
            lines = LineReader(watch.stdout.fileno())
            lines.next()  # watching ...
            result = []
            for i in range(CHANGES):
                # From the start of the writing process: the line may come
                # before that process has exited.
                started = time.monotonic()
                self.reg("add", f"HKCU\\{KEY}\\{{00000000-0000-0000-0000-000000000000}}", "/v", "ConnectionString",
                         "/d", f"changed {i}", "/f")
                lines.next()
                result.append(time.monotonic() - started)
            return result
        finally:
            watch.send_signal(signal.SIGINT)
            watch.wait()

    def close(self):
        if self.schema:
            psql(self.server, f"DROP SCHEMA {self.schema} CASCADE")
        shutil.rmtree(self.dir)


class LineReader:
    def __init__(self, fd):
        self.fd = fd
        self.buffer = b""

    def next(self):
        while b"\n" not in self.buffer:
            ready, _, _ = select.select([self.fd], [], [], 30)
            chunk = os.read(self.fd, 4096) if ready else b""
            if not chunk:
                sys.exit("zarvo watch printed no line within 30 s")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line


def median_ms(bin_dir, count, server):
    scenario = Scenario(bin_dir, count, server)
    try:
        return statistics.median(scenario.latencies()) * 1000
    finally:
        scenario.close()


def main():
    bin_dir = os.path.join(sys.argv[1], "bin")
    server = {name: os.environ.get(f"ZARVO_TEST_PG_{name}", "") for name in ("HOST", "PORT", "USER", "PASSWORD", "DB")}
    places = [("local hive", None)]
    if server["HOST"] and shutil.which("psql"):
        places.append(("mounted subtree, another machine", server))
    else:
        print("(no test server: run under tests/services/run-with-services for the mounted case)")
    for place, place_server in places:
        try:
            floor = median_ms(bin_dir, 1, place_server)
            many = median_ms(bin_dir, 1000, place_server)
        except RuntimeError as failure:
            print(f"{place}: not measured: {failure}")
            continue
        print(f"{place}: a line {floor:.1f} ms after `reg add` starts with 1 definition, {many:.1f} ms with 1000 "
              f"(ratio {many / floor:.1f})")


if __name__ == "__main__":
    main()
