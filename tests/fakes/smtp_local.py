"""A real SMTP server on 127.0.0.1 for the e-mail tests (Debian's aiosmtpd).

STARTTLS (or TLS from the first byte with --ssl) with the tests' own
certificate, AUTH required, every message kept as NNN.eml with its envelope
in NNN.json. Some addresses answer as real servers do: "recusado@..." is
refused (550), "cheia@..." has a full mailbox (552). The chosen port is
written to --porta-arquivo once the server listens; the server stops when its
standard input closes or after --duracao seconds.
"""

import argparse
import json
import os
import socket
import ssl
import sys
import logging
import threading
import time
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Guardar:
    def __init__(self, pasta, demora):
        self.pasta = pasta
        self.demora = demora
        self.contador = 0
        self.trava = threading.Lock()

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("recusado@"):
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        if address.startswith("cheia@"):
            return "552 5.2.2 <%s>: Mailbox full" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with self.trava:
            self.contador += 1
            nome = os.path.join(self.pasta, "%03d" % self.contador)
        with open(nome + ".json.tmp", "w") as saida:
            json.dump({"de": envelope.mail_from, "para": envelope.rcpt_tos, "conexao": "%s:%s" % session.peer[:2]},
                      saida)
        os.replace(nome + ".json.tmp", nome + ".json")
        with open(nome + ".eml.tmp", "wb") as saida:
            saida.write(envelope.original_content)
        os.replace(nome + ".eml.tmp", nome + ".eml")
        if self.demora:
            time.sleep(self.demora)  # a slow server: the client waits for the 250
        return "250 2.0.0 Ok: queued as %03d" % self.contador


def porta_livre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    # The refusals the tests provoke are expected: no tracebacks on the test's output.
    warnings.filterwarnings("ignore")
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    p = argparse.ArgumentParser()
    p.add_argument("--pasta", required=True)
    p.add_argument("--porta-arquivo", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--chave", required=True)
    p.add_argument("--usuario", default="lumeva")
    p.add_argument("--senha", default="senha-smtp")
    p.add_argument("--ssl", action="store_true")
    p.add_argument("--demora-ms", type=int, default=0)
    p.add_argument("--duracao", type=float, default=600.0)
    a = p.parse_args()

    contexto = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    contexto.load_cert_chain(a.cert, a.chave)
    usuario, senha = a.usuario.encode(), a.senha.encode()

    def autenticar(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login == usuario and auth_data.password == senha
        return AuthResult(success=ok, handled=False)  # unhandled: the server answers 535 itself

    guardar = Guardar(a.pasta, a.demora_ms / 1000.0)

    class Servidor(Controller):
        def factory(self):
            if a.ssl:
                return SMTP(self.handler, authenticator=autenticar, auth_required=True,
                            auth_require_tls=False, hostname="127.0.0.1")
            return SMTP(self.handler, tls_context=contexto, require_starttls=True, authenticator=autenticar,
                        auth_required=True, hostname="127.0.0.1")

    porta = porta_livre()
    extra = {"ssl_context": contexto} if a.ssl else {}
    servidor = Servidor(guardar, hostname="127.0.0.1", port=porta, **extra)
    servidor.start()
    with open(a.porta_arquivo + ".tmp", "w") as saida:
        saida.write(str(porta))
    os.replace(a.porta_arquivo + ".tmp", a.porta_arquivo)

    fim = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), fim.set()), daemon=True).start()
    fim.wait(a.duracao)
    servidor.stop()


if __name__ == "__main__":
    main()
