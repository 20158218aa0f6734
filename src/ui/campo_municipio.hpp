#pragma once

// The municipality field: an editable drop-down of every "Cidade/UF" that,
// while the person types, offers the names containing what was typed, case
// and accents ignored ("maring" finds "Maringá/PR").

class QComboBox;

namespace lumeva::app {

// Turns `campo` (editable) into that field, over the one list that every form shares.
void preparar_campo_municipio(QComboBox& campo);

} // namespace lumeva::app
