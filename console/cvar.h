// Cvars: named float values with a text form, set from the console with "set <cvar> <value>".
//
// The owner defines a static Cvar with its default text and initial value, registers it during
// start-up and then reads value (or text) straight from the record. Registration swaps the
// default text for a heap copy owned by the registry; names match with ASCII case folded. The
// registry keeps its own list of what it holds, and what each record held when it came: so
// Cvar_Shutdown frees the copies and puts every record back as it was before registration (its
// default text, its initial value), and the same static records register again by a later
// start-up with nothing to restore by their owners.
#pragma once
#include <cstdint>

struct Cvar {
    const char* name;
    const char* help;      // none in vorn
    float value;
    char* text;            // the default text until registered, then the registry's copy
};

void Cvar_Init();                              // registers "set"
void Cvar_Shutdown();                          // releases the text copies; records as before registration
bool Cvar_Register(Cvar* cvar);                // true when registered; false with a message if the name is taken
                                               // (a cvar ignoring case, or a command by exact name) or there is no
                                               // memory for it
bool Cvar_RegisterAll(Cvar* const* cvars, int32_t count);  // an owner's list: each one not registered yet; false
                                               // only when one could not be for lack of memory (a taken name is
                                               // reported and skipped)
int32_t Cvar_List(Cvar** out, int32_t capacity);  // the registered cvars, most recently registered first, at most
                                               // capacity of them; returns how many
Cvar* Cvar_Find(const char* name);             // by name, ASCII case folded; null if none
void Cvar_SetText(Cvar* cvar, const char* text);  // registered cvars only: stores the text (a new copy only
                                               // when it outgrows the copy; never below 32 bytes; kept as it was,
                                               // with a message, when there is no memory for a longer one),
                                               // value = its leading number (0 if none)
// Asked by "set" before it sets a registered cvar: false refuses (the guard says why). One at a
// time; null or Cvar_Shutdown removes it. Cvar_Set and Cvar_SetText never ask.
typedef bool (*CvarSetGuard)(Cvar* cvar, const char* text);
void Cvar_SetGuard(CvarSetGuard guard);

// The default text of a record: Cvar c = {"name", nullptr, 1.0f, CVAR_TEXT("1.0f")};
#define CVAR_TEXT(literal) const_cast<char*>(literal)

// For tests: no other module of the program calls these.
void Cvar_Set(const char* name, const char* text);  // "cvar: unknown cvar '%s'" if none
