# Addresses of the national and public services. Build settings: a build for
# another environment changes them here; LUMEVA_SERVICOS overrides them at run time.
set(LUMEVA_URL_SEFIN_PRODUCAO "https://sefin.nfse.gov.br/SefinNacional" CACHE STRING "National issuing API, production")
set(LUMEVA_URL_SEFIN_HOMOLOGACAO "https://sefin.producaorestrita.nfse.gov.br/SefinNacional" CACHE STRING "National issuing API, homologation")
set(LUMEVA_URL_ADN_PRODUCAO "https://adn.nfse.gov.br/contribuintes" CACHE STRING "National distribution API, production")
set(LUMEVA_URL_ADN_HOMOLOGACAO "https://adn.producaorestrita.nfse.gov.br/contribuintes" CACHE STRING "National distribution API, homologation")
set(LUMEVA_URL_CONSULTA_PUBLICA "https://www.nfse.gov.br/ConsultaPublica/?tpc=1&chave=" CACHE STRING "Public consultation page (QR code of the DANFSe), the key is appended")
set(LUMEVA_URL_BRASILAPI "https://brasilapi.com.br/api/cnpj/v1/" CACHE STRING "BrasilAPI CNPJ lookup, the CNPJ is appended")
set(LUMEVA_URL_RECEITAWS "https://receitaws.com.br/v1/cnpj/" CACHE STRING "ReceitaWS CNPJ lookup, the CNPJ is appended")
set(LUMEVA_NOME_TERCEIRO_CNPJ "CNPJ.ws" CACHE STRING "Display name of the third CNPJ service")
set(LUMEVA_URL_TERCEIRO_CNPJ "https://publica.cnpj.ws/cnpj/" CACHE STRING "Third CNPJ lookup, the CNPJ is appended")
set(LUMEVA_URL_VIACEP "https://viacep.com.br/ws/" CACHE STRING "ViaCEP, followed by {cep}/json/")
set(LUMEVA_CA_ADICIONAL "" CACHE FILEPATH "A CA file trusted in addition to the system's (empty: none)")
