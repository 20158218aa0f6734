// GoogleTest entry point. Like the window (QApplication sets it on Linux), the
// tests take the locale from the environment, so a number written or read
// through the process locale shows up under LC_ALL=pt_BR.UTF-8.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv)
{
    const char* localidade = std::setlocale(LC_ALL, "");
    if (const char* exigida = std::getenv("LUMEVA_LOCALE_EXIGIDA"); exigida != nullptr && localidade == nullptr) {
        std::cerr << "O locale " << exigida << " não está instalado (rode scripts/instalar_dependencias.sh).\n";
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    const int resultado = RUN_ALL_TESTS();
    // A --gtest_filter that matches nothing would otherwise pass with zero
    // tests (GoogleTest 1.12 has no --gtest_fail_if_no_test).
    if (!GTEST_FLAG_GET(list_tests) && testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::cerr << "Nenhum teste selecionado: o filtro não corresponde a nenhum teste.\n";
        return 1;
    }
    return resultado;
}
