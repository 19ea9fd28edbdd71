/*
 * Plain storage for a texture's source file, prepared file, gamma and type: the setters neither
 * touch the disk nor emit a signal, and changing the source name leaves the prepared one as it
 * was.
 */
#include "vxtexture.h"

VxTexture::VxTexture(const QString& fileName, QObject* parent) : VxBase(parent), m_file(fileName) {}
VxTexture::~VxTexture() = default;

QString VxTexture::getFilename() const { return m_file; }
void VxTexture::setFilename(const QString& fileName) { m_file = fileName; }
QString VxTexture::getTempFilename() const { return m_prepared; }
void VxTexture::setTempFilename(const QString& fileName) { m_prepared = fileName; }
float VxTexture::getGamma() const { return m_gamma; }
void VxTexture::setGamma(float gamma) { m_gamma = gamma; }
int VxTexture::getTextureType() const { return m_type; }
void VxTexture::setTextureType(int type) { m_type = type; }
