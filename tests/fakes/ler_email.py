"""Reads one received message with Python's own MIME parser, independent of
the program: prints its headers and parts as JSON and writes each
attachment's decoded bytes to OUT/N."""

import email
import email.policy
import json
import os
import sys


def main():
    caminho, saida = sys.argv[1], sys.argv[2]
    with open(caminho, "rb") as entrada:
        mensagem = email.message_from_binary_file(entrada, policy=email.policy.default)
    os.makedirs(saida, exist_ok=True)
    anexos, textos = [], []
    for parte in mensagem.walk():
        if parte.is_multipart():
            continue
        if parte.get_content_disposition() == "attachment":
            destino = os.path.join(saida, str(len(anexos)))
            with open(destino, "wb") as arquivo:
                arquivo.write(parte.get_payload(decode=True))
            anexos.append({"nome": parte.get_filename(), "tipo": parte.get_content_type(), "arquivo": destino})
        elif parte.get_content_type() == "text/plain":
            textos.append(parte.get_content())
    dados = {
        "assunto": str(mensagem["Subject"] or ""),
        "de": str(mensagem["From"] or ""),
        "para": str(mensagem["To"] or ""),
        "responder_para": str(mensagem["Reply-To"] or ""),
        "data": str(mensagem["Date"] or ""),
        "data_valida": mensagem["Date"] is not None and mensagem["Date"].datetime is not None,
        "message_id": str(mensagem["Message-ID"] or ""),
        "mime_version": str(mensagem["MIME-Version"] or ""),
        "tipo": mensagem.get_content_type(),
        "textos": textos,
        "anexos": anexos,
        "defeitos": [type(d).__name__ for p in mensagem.walk() for d in p.defects],
    }
    print(json.dumps(dados, ensure_ascii=False))


if __name__ == "__main__":
    main()
