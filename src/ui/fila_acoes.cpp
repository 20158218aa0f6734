#include "fila_acoes.hpp"

#include "foundation/erros.hpp"

#include <string_view>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#endif

namespace lumeva::app {

void FilaAcoes::postar(Acao acao)
{
    const std::lock_guard trava(mutex_);
    acoes_.push_back(std::move(acao));
}

std::optional<FilaAcoes::Acao> FilaAcoes::retirar()
{
    const std::lock_guard trava(mutex_);
    if (acoes_.empty())
        return std::nullopt;
    Acao acao = std::move(acoes_.front());
    acoes_.pop_front();
    return acao;
}

bool FilaAcoes::vazia() const
{
    const std::lock_guard trava(mutex_);
    return acoes_.empty();
}

namespace {

std::string nome_completo_do_tipo(const std::type_info& tipo)
{
#if defined(__GNUG__)
    int estado = 0;
    const std::unique_ptr<char, decltype(&std::free)> nome(abi::__cxa_demangle(tipo.name(), nullptr, nullptr, &estado),
                                                           &std::free);
    if (estado == 0 && nome)
        return nome.get();
#endif
    return tipo.name();
}

// "lumeva::nfse_motor::ErroComunicacao" gives "ErroComunicacao",
// "std::ios_base::failure[abi:cxx11]" gives "failure", "class std::bad_alloc" gives "bad_alloc".
std::string nome_curto(std::string nome)
{
    if (const auto modelo = nome.find('<'); modelo != std::string::npos)
        nome.erase(modelo);
    if (const auto etiqueta = nome.find('['); etiqueta != std::string::npos)
        nome.erase(etiqueta);
    if (const auto escopo = nome.rfind("::"); escopo != std::string::npos)
        nome.erase(0, escopo + 2);
    if (const auto espaco = nome.rfind(' '); espaco != std::string::npos)
        nome.erase(0, espaco + 1);
    return nome;
}

} // namespace

std::string texto_falha(const std::exception& erro)
{
    if (dynamic_cast<const ErroValidacao*>(&erro) != nullptr)
        return erro.what();
    return nome_curto(nome_completo_do_tipo(typeid(erro))) + ": " + erro.what();
}

std::string texto_falha_atual()
{
    try {
        throw;
    } catch (const std::exception& erro) {
        return texto_falha(erro);
    } catch (...) {
        return "Erro desconhecido: falha sem descrição.";
    }
}

} // namespace lumeva::app
