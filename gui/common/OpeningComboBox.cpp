/*
 * Emits opening() first, so directly connected slots can refill the list before it shows.
 */
#include "OpeningComboBox.h"

void OpeningComboBox::showPopup()
{
    emit opening();
    QComboBox::showPopup();
}
