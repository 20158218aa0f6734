#include "erros.hpp"

#include <string_view>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#endif

namespace lumeva {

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

} // namespace

std::string nome_do_tipo(const std::exception& erro)
{
    std::string nome = nome_completo_do_tipo(typeid(erro));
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

} // namespace lumeva
