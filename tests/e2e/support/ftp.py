"""Two real FTP servers, and a scripted one."""

import os
import pwd
import re
import socket
import sys

from .data import random_bytes
from .process import free_port

USER = "me"
PASSWORD = "secret"

PYFTPDLIB = """
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
host, port, root, user, password = sys.argv[1:]
logging.basicConfig(level=logging.DEBUG)
FTPHandler.authorizer = DummyAuthorizer()
FTPHandler.authorizer.add_user(user, password, root)
FTPHandler.authorizer.add_anonymous(root)
FTPHandler.auth_failed_timeout = 0.001
FTPServer((host, int(port)), FTPHandler).serve_forever()
"""

# Without privileges vsftpd knows anonymous logins only, but it can ask them for a password.
VSFTPD = """
run_as_launching_user=YES
background=NO
{listen}
listen_port={port}
anonymous_enable=YES
anon_root={root}
ftp_username={account}
secure_email_list_enable=YES
email_password_file={directory}/passwords
delay_failed_login=0
connect_from_port_20=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
log_ftp_protocol=YES
xferlog_enable=YES
vsftpd_log_file={directory}/log
"""


class FtpServer:
    """Serves `root` to anonymous logins, and to `user` with PASSWORD."""

    def __init__(self, directory, host):
        self.root = directory / "root"
        self.root.mkdir(parents=True)
        self.port = free_port()
        self._host = f"[{host}]" if ":" in host else host

    def url(self, name, login=""):
        return f"ftp://{login}{self._host}:{self.port}/{name}"

    def put(self, name, size):
        path = self.root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content := random_bytes(size, name))
        path.chmod(0o644)
        return content


class Pyftpdlib(FtpServer):
    user = USER

    def __init__(self, spawn, directory, host):
        super().__init__(directory, host)
        self.process = spawn(sys.executable, "-c", PYFTPDLIB, host, self.port, self.root, USER, PASSWORD)
        self.process.wait_for_port(self.port, host)

    def commands(self):
        return re.findall(r"<- (.*)", self.process.output)


class Vsftpd(FtpServer):
    user = "ftp"

    def __init__(self, spawn, directory, host):
        super().__init__(directory, host)
        self._log = directory / "log"
        listen = f"listen=YES\nlisten_address={host}"
        if ":" in host:
            listen = f"listen=NO\nlisten_ipv6=YES\nlisten_address6={host}"
        (directory / "passwords").write_text(f"GUESTMAIL@\n{PASSWORD}\n")
        (directory / "vsftpd.conf").write_text(
            VSFTPD.format(
                listen=listen,
                port=self.port,
                root=self.root,
                directory=directory,
                account=pwd.getpwuid(os.geteuid()).pw_name,
            )
        )
        self.process = spawn("vsftpd", directory / "vsftpd.conf")
        self.process.wait_for_port(self.port, host)

    def commands(self):
        return re.findall(r'FTP command: Client "[^"]*", "(.*)"', self._log.read_text())


class FtpScript:
    """A handler for ScriptedServer that serves `content` under every name.

    An override, named after its command, is a reply or a function of the FtpSession that returns
    one. An empty reply sends nothing, and None closes the connection.
    """

    def __init__(self, content, **overrides):
        self.content = content
        self.overrides = overrides
        self.commands = []

    def __call__(self, connection, greeting_prefix=b""):
        with socket.create_server((connection.getsockname()[0], 0), family=connection.family) as listener:
            connection.sendall(greeting_prefix + b"220-Welcome\r\n220 Ready\r\n")
            FtpSession(self, connection, listener).run()


class FtpSession:
    def __init__(self, script, control, listener):
        self._script = script
        self._control = control
        self._listener = listener
        self.active_port = None
        self.offset = 0

    def send(self, reply):
        self._control.sendall(reply.encode() + b"\r\n")

    def open_data(self):
        if self.active_port:
            return socket.create_connection((self._control.getpeername()[0], self.active_port))
        return self._listener.accept()[0]

    def transfer(self, content=None, opening="150 Opening", closing="226 Done"):
        self.send(opening)
        with self.open_data() as data:
            data.sendall(self._script.content[self.offset :] if content is None else content)
        return closing

    def run(self):
        port = self._listener.getsockname()[1]
        replies = {
            "USER": "331 Password, please",
            "PASS": "230 Logged in",
            "TYPE": "200 Set",
            "PWD": '257 "/home"',
            "CWD": "250 Changed",
            "SIZE": f"213 {len(self._script.content)}",
            "PASV": f"227 Passive (192,0,2,1,{port >> 8},{port & 255})",
            "PORT": "200 Noted",
            "REST": "350 Noted",
            "RETR": FtpSession.transfer,
            **self._script.overrides,
        }
        with self._control.makefile("r") as lines:
            for line in lines:
                self._script.commands.append(line.strip())
                verb, _, argument = line.strip().partition(" ")
                if verb == "REST":
                    self.offset = int(argument)
                elif verb == "PORT":
                    high, low = argument.split(",")[4:]
                    self.active_port = int(high) << 8 | int(low)
                reply = replies.get(verb, "500 Unknown")
                if (reply := reply(self) if callable(reply) else reply) is None:
                    return
                if reply:
                    self.send(reply)
