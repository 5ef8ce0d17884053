// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * Toggles PB7, the pin that drives the Mega 2560's "L" LED, every HALF_PERIOD_MS
 * milliseconds.
 *
 * Timer1 runs in CTC mode from the 16 MHz clock divided by 256, one tick every
 * 16 us, so HALF_PERIOD_MS * 62.5 ticks is exact for every even HALF_PERIOD_MS and
 * the toggles land a whole number of CPU cycles apart: interrupt latency is the same
 * on every compare match because the core only ever waits in idle sleep.
 */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

#ifndef HALF_PERIOD_MS
#error "build with -DHALF_PERIOD_MS=<even number of milliseconds>"
#endif

#define TICKS ((HALF_PERIOD_MS) * 125L / 2)

_Static_assert((HALF_PERIOD_MS) % 2 == 0, "an odd HALF_PERIOD_MS is not a whole number of 16 us ticks");
_Static_assert(TICKS >= 1 && TICKS <= 65536L, "HALF_PERIOD_MS must fit Timer1's 16 bits");

ISR(TIMER1_COMPA_vect) { PORTB ^= _BV(PORTB7); }

int main(void) {
    DDRB |= _BV(DDB7);
    TCCR1A = 0;
    OCR1A = TICKS - 1;
    TCNT1 = 0;
    TIMSK1 = _BV(OCIE1A);
    TCCR1B = _BV(WGM12) | _BV(CS12);
    set_sleep_mode(SLEEP_MODE_IDLE);
    sei();
    for (;;) {
        sleep_mode();
    }
}
