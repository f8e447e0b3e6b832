// Cvars: named float values with a text form, set from the console with "set <cvar> <value>".
//
// The owner defines a static Cvar with its default text and initial value, registers it during
// start-up and then reads value (or text) straight from the record. Registration swaps the
// default text for a heap copy owned by the registry; names match with ASCII case folded.
#pragma once

struct Cvar {
    const char* name;
    const char* help;      // none in vorn
    float value;
    char* text;            // the default text until registered, then the registry's copy
    Cvar* next;
};

void Cvar_Init();                              // registers "set"
void Cvar_Shutdown();                          // releases the text copies; texts point at nothing afterwards
void Cvar_Register(Cvar* cvar);                // refused with a message if the name is taken (cvar or command)
Cvar* Cvar_Find(const char* name);             // by name, ASCII case folded; null if none
void Cvar_SetText(Cvar* cvar, const char* text);  // stores the text, value = its leading number
void Cvar_Set(const char* name, const char* text);  // "cvar: unknown cvar '%s'" if none

// The default text of a record: Cvar c = {"name", nullptr, 1.0f, CVAR_TEXT("1.0f"), nullptr};
#define CVAR_TEXT(literal) const_cast<char*>(literal)
