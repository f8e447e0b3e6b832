// The particle pool: fixed-capacity slots of point particles with a perspective view.
//
// Create the pool once; each frame the client places particles into slots found with
// Particles_FindFree (writing a non-negative life makes a slot live), sets the view with
// Transform_Set, calls Particles_Update and later Particles_Draw, whose callback draws each
// live particle into a target the client passes through. The sign bit of a slot's life is its
// state: set (negative, or -0.0) is free, clear (+0 included) is live. Slots never move, and
// the lowest free index is reused first. Nothing is allocated after creation.
#pragma once
#include <cstdint>

struct Particle {
    float position[3];     // world position
    float velocity[3];     // world units per second
    int32_t screenX;       // screen column of the last projection
    int32_t screenY;       // screen row of the last projection
    float life;            // seconds left; sign bit set = free slot
    float initialLife;     // the client's: life when placed
};

// A rotation R (rows R0, R1, R2) and a translation T, applied to row vectors:
// p' = p.x * R0 + p.y * R1 + p.z * R2 + T.
struct Transform {
    float rotation[3][3];
    float translation[3];
};

typedef void (*ParticleDrawCallback)(Particle* particle, void* target);

struct ParticleSystem {
    int32_t capacity;
    Particle* particles;               // capacity slots, in index order
    ParticleDrawCallback drawCallback; // a do-nothing callback until the client sets one
    Transform view;                    // world to view space
};

ParticleSystem* Particles_Create(int32_t capacity);  // all slots free (life -1), identity view; a negative capacity is 0; null if out of memory
void Particles_Destroy(ParticleSystem* system);      // releases the slots and the record; null is allowed
Particle* Particles_FindFree(ParticleSystem* system); // first slot with life's sign bit set, or null; changes nothing
Particle* Particles_FindFreeFrom(ParticleSystem* system, int32_t first);  // the same, from slot first on (callers that know the slots below are live)
bool Particle_IsFree(const Particle* particle);       // life's sign bit is set (-0.0 too; +0 is live)
// Each live slot in index order: moves by velocity * dt, loses dt of life (a life turning
// negative is still projected this once), is transformed by the view and, when in front of the
// viewer (z' > 0), projected with a focal scale of 256 around (centreX, centreY), truncating.
// At or behind the viewer the screen position keeps its last value.
void Particles_Update(ParticleSystem* system, float dt, uint32_t centreX, uint32_t centreY);
void Particles_Draw(ParticleSystem* system, void* target);  // drawCallback(slot, target) for each live slot, in index order

// Rotation by angles in degrees about x, y and z (sines and cosines computed directly), the
// product Rx(a) * Ry(-b) * Rz(c) in column-vector terms; angles (0, 0, 0) give the identity.
void Transform_Set(Transform* transform, const float angles[3], const float translation[3]);
