# Delivery handed to an existing mail-transfer tier: a private Postfix on
# loopback (its own configuration, queue and log in a scratch directory) is
# the server's `Relay`, and Postfix sends on to the test domains' sinks. One
# posting to a list of 40 members must reach every member through Postfix:
# each sink transaction comes from Postfix (its EHLO name), carries exactly
# one member and that member's own bounce address, and none comes from the
# server itself. The outgoing row ends "done" with every member delivered.
#
# Postfix's master runs as root and its daemons as the user postfix, so the
# scenario needs root in its network namespace and the postfix package;
# without either it is skipped.
#
#   relay_scenario.py SCENARIO
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DOMAINS, HELO, Run, Skipped, exchanger, main, make_list, wait_until  # noqa: E402
from console_reader import free_port  # noqa: E402
import users  # noqa: E402
from wcp_peer import Failed, expect  # noqa: E402

MEMBERS = 40
RELAY_NAME = "relay.e2e.example"
POSTFIX_BOUND = 60
DELIVERY_BOUND = 300
MASTER_PROTO = "/etc/postfix/master.cf.proto"


class Postfix:
    """A Postfix of its own on 127.0.0.1:port that relays for loopback and
    sends each test domain's mail straight to that domain's sink."""

    def __init__(self):
        self.program = users.system_program("postfix")
        if self.program is None or not os.path.exists(MASTER_PROTO):
            raise Skipped("the postfix package is not installed; this scenario is skipped")
        if not users.can_switch_users():
            raise Skipped("Postfix's master needs the machine's root, for its daemons switch to the user postfix "
                          "(a user namespace made for an ordinary user has no other user); this scenario is skipped")
        self.port = free_port()
        self.directory = tempfile.mkdtemp(prefix="tovel_relay_")
        # Postfix's daemons run as the user postfix and must reach the queue.
        os.chmod(self.directory, 0o755)
        self.config = os.path.join(self.directory, "etc")
        self.log = os.path.join(self.directory, "maillog")
        self.started = False

    def _postfix(self, *words):
        return subprocess.run([self.program, "-c", self.config, *words], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=POSTFIX_BOUND)

    def start(self):
        queue, data = os.path.join(self.directory, "queue"), os.path.join(self.directory, "data")
        for folder in (self.config, queue, data):
            os.makedirs(folder)
        shutil.chown(data, "postfix")
        transports = ", ".join(f"{domain}=smtp:[{exchanger(domain)}]:25" for domain in DOMAINS)
        with open(os.path.join(self.config, "main.cf"), "w") as f:
            f.write("\n".join([
                "compatibility_level = 3.6",
                f"queue_directory = {queue}",
                f"data_directory = {data}",
                "mail_owner = postfix",
                "setgid_group = postdrop",
                f"myhostname = {RELAY_NAME}",
                "mydestination =",
                "inet_interfaces = 127.0.0.1",
                "inet_protocols = ipv4",
                "mynetworks = 127.0.0.0/8",
                "smtpd_relay_restrictions = permit_mynetworks, reject",
                f"transport_maps = inline:{{ {transports} }}",
                "smtp_dns_support_level = disabled",
                "smtp_tls_security_level = none",
                f"maillog_file = {self.log}",
                "maillog_file_prefixes = /tmp",
                "",
            ]))
        # The stock services, the SMTP listener moved to our port, no chroot.
        with open(MASTER_PROTO) as proto, open(os.path.join(self.config, "master.cf"), "w") as master:
            for line in proto:
                fields = line.split()
                if line.startswith(("#", " ", "\t")) or len(fields) < 8:
                    master.write(line)
                    continue
                if fields[0] == "smtp" and fields[1] == "inet":
                    fields[0] = f"127.0.0.1:{self.port}"
                fields[4] = "n"
                master.write(" ".join(fields) + "\n")
        self._postfix("set-permissions")
        done = self._postfix("start")
        if done.returncode != 0:
            raise Failed(f"postfix start ended with {done.returncode}:\n{done.stdout.decode('latin-1')}")
        self.started = True

        def listening():
            try:
                subprocess.run(["bash", "-c", f"exec 3<>/dev/tcp/127.0.0.1/{self.port}"], check=True,
                               stderr=subprocess.DEVNULL, timeout=10)
                return True
            except subprocess.CalledProcessError:
                return False
        wait_until("Postfix's SMTP port", listening, POSTFIX_BOUND, pause=0.2)

    def log_text(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        if self.started:
            self._postfix("stop")
            self.started = False
        shutil.rmtree(self.directory, ignore_errors=True)


def post(run, sender, to):
    done = subprocess.run(["swaks", "--server", f"127.0.0.1:{run.smtp_port}", "--from", sender, "--to", to,
                           "--helo", "poster.e2e.example", "--header", "Subject: Through the relay",
                           "--body", "Handed on to the mail-transfer tier.", "--silent", "2"],
                          capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise Failed(f"swaks ended with {done.returncode}:\n{done.stdout}\n{done.stderr}")


def scenario_relay():
    postfix = Postfix()
    try:
        with Run() as run:
            postfix.start()
            news = make_list(run, members=MEMBERS, list_columns={"MaxMessSiz": "100"})
            run.wcp("$relay{'Key'} = 'Relay'")
            run.wcp(f"$relay{{'Value'}} = '127.0.0.1 {postfix.port}'")
            expect("storing Relay", run.wcp("print &ConfigUpdate(%relay)"), "TRUE")
            run.wcp("&ConfigReload()")
            if "Relay host Server" in run.console():
                raise Failed("the server found the relay not responding")
            poster = news.addresses[0]
            post(run, poster, news.address)

            def every_member(messages):
                reached = {address for message in messages for address in message["rcpt_tos"]}
                return set(news.addresses) <= reached
            try:
                messages = run.sinks.wait_for(every_member, DELIVERY_BOUND)
            except Failed:
                print("---- Postfix's log ----")
                print(postfix.log_text()[-20000:])
                raise
            copies = [message for message in messages if b"Handed on to the mail-transfer tier." in message["data"]]
            expect("copies", sorted(address for message in copies for address in message["rcpt_tos"]),
                   sorted(news.addresses))
            for message in copies:
                (address,) = message["rcpt_tos"]
                member_id = news.members[address]
                check = run.address_check("news", member_id)
                expect(f"{address}: the sender's name", message["helo"], RELAY_NAME)
                expect(f"{address}: EHLO (Postfix speaks it, the server does not)", message["esmtp"], True)
                expect(f"{address}: the envelope sender", message["mail_from"],
                       f"bounce-news-{member_id}{check}@{news.site_domain}")
            direct = [message for message in messages if message["helo"] == HELO]
            expect("transactions from the server itself", direct, [])

            def delivered():
                rows = [row for row in run.stable_rows("outmail") if (row["LIST"] or "").strip() == "news"]
                return rows if rows and all((row["STATUS"] or "").strip() == "done" for row in rows) else None
            rows = wait_until("the outgoing row done", delivered, DELIVERY_BOUND)
            expect("outgoing rows", len(rows), 1)
            expect("members delivered", len((rows[0]["ID_SUCCESS"] or "").split()), MEMBERS)
            run.stop()
            run.expect_clean_console()
    finally:
        postfix.stop()


main(globals())
