/** A refusal that travels to the caller as {"error":{"code","message","remaining"?}}. */
export class ServiceError extends Error {
  override name = "ServiceError";
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    /** `closeConnection`: the request was not read to its end, so the connection cannot carry another. */
    readonly extra: { remaining?: number; retryAfter?: number; closeConnection?: true } = {},
  ) {
    super(message);
  }
}

export const badRequest = (code: string, message: string, extra: ServiceError["extra"] = {}) => new ServiceError(400, code, message, extra);
export const notFound = (code: string, message: string) => new ServiceError(404, code, message);
export const forbidden = (code: string, message: string, extra: ServiceError["extra"] = {}) => new ServiceError(403, code, message, extra);
export const conflict = (code: string, message: string) => new ServiceError(409, code, message);
export const unauthorized = (code: string, message: string) => new ServiceError(401, code, message);
