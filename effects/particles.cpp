// The particle pool.
#include "effects/particles.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "app/mem.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

bool IsFree(float life) {
    uint32_t bits;
    std::memcpy(&bits, &life, sizeof bits);
    return (bits >> 31) != 0;
}

// Float to int by truncation, with NaN and out-of-range values giving INT32_MIN as the
// processor's conversion does (a plain cast of those is undefined). A particle just in front of
// the viewer projects far outside the screen and lands there.
int32_t TruncToInt(float value) {
#if defined(__SSE__) || defined(__x86_64__)
    return _mm_cvtt_ss2si(_mm_set_ss(value));
#else
    if (value >= -2147483648.0f && value < 2147483648.0f) return static_cast<int32_t>(value);
    return INT32_MIN;
#endif
}

void DrawNothing(Particle*, void*) {}

}  // namespace

ParticleSystem* Particles_Create(int32_t capacity) {
    if (capacity < 0) capacity = 0;
    if (static_cast<uint64_t>(capacity) > SIZE_MAX / sizeof(Particle)) return nullptr;
    ParticleSystem* system = static_cast<ParticleSystem*>(Mem_Alloc(sizeof(ParticleSystem)));
    if (!system) return nullptr;
    // Zero slots still get a block of their own, so that the array is never null.
    Particle* particles = static_cast<Particle*>(
        Mem_Alloc(static_cast<size_t>(capacity > 0 ? capacity : 1) * sizeof(Particle)));
    if (!particles) {
        Mem_Free(system);
        return nullptr;
    }
    system->capacity = capacity;
    system->particles = particles;
    system->drawCallback = DrawNothing;
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    Transform_Set(&system->view, zero, zero);
    for (int32_t i = 0; i < capacity; ++i) {
        Particle& p = particles[i];
        p.life = -1.0f;
        p.position[0] = p.position[1] = p.position[2] = 0.0f;
        p.velocity[0] = p.velocity[1] = p.velocity[2] = 0.0f;
        p.screenX = p.screenY = 0;
        p.initialLife = 0.0f;
    }
    return system;
}

void Particles_Destroy(ParticleSystem* system) {
    if (!system) return;
    Mem_Free(system->particles);
    Mem_Free(system);
}

Particle* Particles_FindFree(ParticleSystem* system) {
    Particle* particles = system->particles;
    for (int32_t i = 0; i < system->capacity; ++i) {
        if (IsFree(particles[i].life)) return &particles[i];
    }
    return nullptr;
}

void Particles_Update(ParticleSystem* system, float dt, uint32_t centreX, uint32_t centreY) {
    const float (&r)[3][3] = system->view.rotation;
    const float r00 = r[0][0], r01 = r[0][1], r02 = r[0][2];
    const float r10 = r[1][0], r11 = r[1][1], r12 = r[1][2];
    const float r20 = r[2][0], r21 = r[2][1], r22 = r[2][2];
    const float tx = system->view.translation[0];
    const float ty = system->view.translation[1];
    const float tz = system->view.translation[2];
    const float cx = static_cast<float>(centreX);
    const float cy = static_cast<float>(centreY);

    Particle* particles = system->particles;
    const int32_t count = system->capacity;
    for (int32_t i = 0; i < count; ++i) {
        Particle& p = particles[i];
        if (IsFree(p.life)) continue;
        const float x = p.position[0] + p.velocity[0] * dt;
        const float y = p.position[1] + p.velocity[1] * dt;
        const float z = p.position[2] + p.velocity[2] * dt;
        p.position[0] = x;
        p.position[1] = y;
        p.position[2] = z;
        p.life -= dt;

        const float vx = x * r00 + y * r10 + z * r20 + tx;
        const float vy = x * r01 + y * r11 + z * r21 + ty;
        const float vz = x * r02 + y * r12 + z * r22 + tz;
        if (vz <= 0.0f) continue;  // at or behind the viewer: keep the last screen position
        const float f = 256.0f * (1.0f / vz);
        p.screenX = TruncToInt(vx * f + cx);
        p.screenY = TruncToInt(-vy * f + cy);
    }
}

void Particles_Draw(ParticleSystem* system, void* target) {
    Particle* particles = system->particles;
    const ParticleDrawCallback draw = system->drawCallback;
    for (int32_t i = 0; i < system->capacity; ++i) {
        if (!IsFree(particles[i].life)) draw(&particles[i], target);
    }
}

void Transform_Set(Transform* transform, const float angles[3], const float translation[3]) {
    const float a = angles[0] * 0.017453292f;
    const float b = angles[1] * 0.017453292f;
    const float c = angles[2] * 0.017453292f;
    const float sa = std::sin(a), ca = std::cos(a);
    const float sb = std::sin(b), cb = std::cos(b);
    const float sc = std::sin(c), cc = std::cos(c);
    float (&m)[3][3] = transform->rotation;
    m[0][0] = cc * cb;
    m[0][1] = -sc * cb;
    m[0][2] = -sb;
    m[1][0] = sc * ca - sa * cc * sb;
    m[1][1] = sc * sb * sa + cc * ca;
    m[1][2] = -sa * cb;
    m[2][0] = cc * sb * ca + sc * sa;
    m[2][1] = sa * cc - sc * sb * ca;
    m[2][2] = ca * cb;
    transform->translation[0] = translation[0];
    transform->translation[1] = translation[1];
    transform->translation[2] = translation[2];
}
