// A build without libpq (the Windows package until libpq ships with it): the
// data folder is the only store, and a connection is refused with a sentence.

#if !LUMEVA_COM_POSTGRES

#include "store/armazem.hpp"

#include "foundation/plataforma.hpp"

namespace lumeva::armazem {

namespace {

[[noreturn]] void sem_suporte()
{
    throw ErroValidacao("Esta instalação do Lumeva não tem suporte ao banco de dados do escritório: os dados ficam "
                        "na pasta de dados deste computador.");
}

} // namespace

ConexaoBanco conexao_de_uri(std::string_view)
{
    sem_suporte();
}

std::shared_ptr<Armazem> abrir_banco(std::string_view)
{
    sem_suporte();
}

std::shared_ptr<Armazem> banco_do_escritorio()
{
    if (!utils::variavel_ambiente(VARIAVEL_BANCO.data()).empty() || conexao_guardada())
        sem_suporte();
    return nullptr;
}

SituacaoBanco testar(const ConexaoBanco&)
{
    sem_suporte();
}

SituacaoBanco testar_conexao_atual()
{
    sem_suporte();
}

} // namespace lumeva::armazem

#endif // !LUMEVA_COM_POSTGRES
